#include "Cinder/LibJQEngine.h"
#include "Cinder/DocumentStream.h"
#include "Cinder/LineBreaks.h"
#include "Cinder/MemoryReuse.h"
#include "Cinder/OutputGrowth.h"
#include "Cinder/RunMemory.h"
#include "Cinder/Utf8Text.h"
#include "Groundwork/FileRead.h"

#include "Cinder/SimdjsonDocuments.h"

#include <jq.h>

#include <QDir>
#include <QFile>

#include <climits>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdio_ext.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

std::atomic<quint64> g_parseCount{0};
std::atomic<qsizetype> g_fastParseThreshold{LibJQEngine::kFastParseThreshold};
std::mutex g_parseObserverLock;
std::function<void()> g_parseObserver;

void notifyParseObserver() {
    std::function<void()> observer;
    {
        std::lock_guard guard(g_parseObserverLock);
        observer = g_parseObserver;
    }
    if (observer)
        observer();
}

// Every diagnostic line of one run, in the order libjq reported them.
struct MessageSink {
    QStringList lines;
};

// The run's input documents; the main loop and jq's input/inputs share one cursor. Documents
// kept for a cache are handed out as copies; a stream's are handed out and not kept.
struct InputStore {
    // How the documents stand for the text, for the lines jq would have read by a document.
    enum class Lines { json, rawLines, slurped };

    std::vector<JV> documents;
    size_t cursor = 0;
    std::unique_ptr<DocumentStream> stream;
    // What input_filename gives once an input was asked for: the file's name as jq names it, or
    // "<stdin>" for a text of the window, which stands for jq's standard input.
    JV filename{jv_string("<stdin>")};
    // How an error line names the input: as jq names a file on its command line, or as it names
    // its standard input, which is what a window's text stands for.
    QByteArray positionName = "<stdin>";
    // Whether anything asked for an input yet: jq opens its input only then, and names none
    // before (input_filename gives null).
    bool opened = false;
    bool failureHandedOut = false;

    jv next() {
        opened = true;
        if (cursor < documents.size())
            return documents[cursor++].copy();
        if (!stream)
            return jv_invalid();
        jv value = stream->next();
        // jq's parse error reaches the filter that asked (input raises it) once; then the input
        // has ended.
        if (!jv_is_valid(value) && stream->failureMessage() && !failureHandedOut) {
            failureHandedOut = true;
            jv_free(value);
            return jv_invalid_with_msg(JV::string(*stream->failureMessage()).release());
        }
        return value;
    }

    // The text `documents` were parsed from beforehand (null when they are not its JSON texts
    // one for one), and, once input_line_number asks, a reading of it by jq's parser that
    // follows the cursor to learn where the documents handed out end.
    QByteArray parsedText;
    Lines lines = Lines::json;
    qint64 slurpedLines = -1;
    std::unique_ptr<DocumentStream> lineReading;
    size_t linesReadTo = 0;

    // What input_line_number gives: jq's count of the lines read so far, whichever way the
    // documents were parsed.
    jv lineNumber() { return jv_number(double(linesRead())); }

    qint64 linesRead() {
        if (stream)
            return stream->lineNumber();
        if (parsedText.isNull())
            return 0;
        switch (lines) {
        case Lines::rawLines:
            // jq reads a raw line to its line feed: every line handed out ends with one but a
            // last one without.
            return qint64(cursor) -
                   (cursor > 0 && cursor == documents.size() && !parsedText.endsWith('\n') ? 1 : 0);
        case Lines::slurped:
            // The one array holds the whole text: jq read every line for it.
            if (cursor == 0)
                return 0;
            if (slurpedLines < 0)
                slurpedLines = parsedText.count('\n');
            return slurpedLines;
        case Lines::json:
            break;
        }
        if (!lineReading)
            lineReading = std::make_unique<DocumentStream>(parsedText.constData(), int(parsedText.size()),
                                                           false, false, false);
        for (; linesReadTo < cursor; ++linesReadTo) {
            // A text of one document (a large array, most often) is not read again for it.
            if (documents.size() == 1)
                lineReading->passOnlyDocument();
            else if (!JV(lineReading->next()).isValid())
                break;
        }
        return lineReading->lineNumber();
    }

    // Where jq says an input failed: the input's name and the lines read so far, or
    // "<unknown>" before anything asked for an input (a null-input run).
    QString position() {
        if (!opened)
            return QStringLiteral("<unknown>");
        return QString::fromUtf8(positionName) + QLatin1Char(':') + QString::number(linesRead());
    }
};

// The run's output, as jq prints it: values are dumped straight into the bytes, without a
// string of their own in between. What the bytes hold is the run's memory: their whole block,
// and while they move to a larger one both blocks (a QByteArray grows by a copy), so the
// collector grows the block itself and refuses a growth the budget has no room for.
class OutputBytes {
public:
    OutputBytes() = default;
    OutputBytes(const OutputBytes&) = delete;
    OutputBytes& operator=(const OutputBytes&) = delete;
    ~OutputBytes() {
        // What the stream still buffers is dropped, not written: the bytes are no longer wanted,
        // and the run whose memory would count their growth may already be gone.
        m_discarding = true;
        if (m_file)
            std::fclose(m_file);
    }

    // The run that holds the bytes, before the first output.
    void setMemory(RunMemory* memory) { m_memory = memory; }
    // Past the bytes `forward` holds, they go to it as they come; before the first output.
    void setForward(const OutputForward* forward) { m_forward = forward; }
    // Whether the bytes went to the forward, which then would take no more: the run stops.
    bool isForwardClosed() const { return m_forwardClosed; }
    // Hands what the stream still buffers on, once the bytes go to the forward: a run that ends
    // without success leaves its output as far as it came, as jq does.
    void flushForwarded() {
        if (m_forwarding && m_file)
            std::fflush(m_file);
    }
    FILE* file() {
        if (!m_file) {
            static const cookie_io_functions_t functions{nullptr, &OutputBytes::write, nullptr, nullptr};
            m_file = ::fopencookie(this, "w", functions);
            if (m_file) {
                std::setvbuf(m_file, nullptr, _IOFBF, 1 << 16);
                // Only the run's thread writes the stream: jq writes every token with a call of
                // its own, which would otherwise take and give back the stream's lock each time.
                ::__fsetlocking(m_file, FSETLOCKING_BYCALLER);
            } else {
                m_lost = true;
            }
        }
        return m_file;
    }
    bool isEmpty() const { return !m_file; }
    // Whether an output found no stream to go to (the process is out of memory).
    bool isLost() const { return m_lost; }
    // Whether a growth was refused for the budget: the output is incomplete.
    bool isOverBudget() const { return m_overBudget; }
    QByteArray take() {
        if (m_file)
            std::fflush(m_file);
        return std::move(m_bytes);
    }

private:
    static ssize_t write(void* cookie, const char* data, size_t size) {
        auto* self = static_cast<OutputBytes*>(cookie);
        if (self->m_discarding)
            return ssize_t(size);
        QByteArray& bytes = self->m_bytes;
        if (self->m_forward &&
            (self->m_forwarding || bytes.size() + qint64(size) > self->m_forward->holdBytes))
            return self->forward(QByteArrayView(data, qsizetype(size))) ? ssize_t(size) : -1;
        const qsizetype needed = bytes.size() + qsizetype(size);
        if (needed > bytes.capacity() && !self->grow(needed))
            return -1;
        bytes.append(data, qsizetype(size));
        return ssize_t(size);
    }

    bool forward(QByteArrayView more) {
        if (m_forwardClosed)
            return false;
        m_forwarding = true;
        const bool written = (m_bytes.isEmpty() || m_forward->write(m_bytes)) && m_forward->write(more);
        // The block stays, counted, for the run's end; it is no more than the bytes held.
        m_bytes.clear();
        m_forwardClosed = !written;
        return written;
    }

    bool grow(qsizetype needed) {
        if (m_overBudget)
            return false;
        const auto count = [this](qint64 bytes) {
            if (m_memory)
                m_memory->addOutsideBytes(bytes);
        };
        const auto grown = [&] {
            const qint64 room = m_memory ? m_memory->room() : std::numeric_limits<qint64>::max();
            return growOutputWithinBudget(m_bytes, needed, room, count);
        };
        // Room that stopped runs still hold is waited for.
        m_overBudget = !(m_memory ? m_memory->waitUntil(grown) : grown());
        return !m_overBudget;
    }

    QByteArray m_bytes;
    FILE* m_file = nullptr;
    RunMemory* m_memory = nullptr;
    const OutputForward* m_forward = nullptr;
    bool m_forwarding = false;
    bool m_forwardClosed = false;
    bool m_lost = false;
    bool m_overBudget = false;
    bool m_discarding = false;
};

struct Failure {
    QString message;
    // jq's parser's message alone, without the "jq: error: " of an input's failure, for a
    // failure that has one.
    QString parserMessage = {};
};

// libjq takes lengths as int.
bool fitsLibJQ(qsizetype size) {
    return size <= INT_MAX;
}

QString tooLargeMessage() {
    return QStringLiteral("jq: error: the text is larger than 2 GB, which jq cannot read");
}

void errorCallback(void* data, jv value) {
    RunCallbackScope scope;
    JV formatted(jq_format_error(value));
    auto* sink = static_cast<MessageSink*>(data);
    sink->lines << (formatted.kind() == JV_KIND_STRING ? formatted.stringText() : formatted.dump());
}

void debugCallback(void* data, jv value) {
    RunCallbackScope scope;
    JV line(JV_ARRAY(jv_string("DEBUG:"), value));
    static_cast<MessageSink*>(data)->lines << line.dump();
}

void stderrCallback(void* data, jv value) {
    RunCallbackScope scope;
    JV owned(value);
    static_cast<MessageSink*>(data)->lines
        << (owned.kind() == JV_KIND_STRING ? owned.stringText() : owned.dump());
}

jv inputCallback(jq_state*, void* data) {
    RunCallbackScope scope;
    return static_cast<InputStore*>(data)->next();
}

// The input store of a run of ours, or null when `jq` reads through another callback.
InputStore* runInputStore(jq_state* jq) {
    jq_input_cb callback = nullptr;
    void* data = nullptr;
    jq_get_input_cb(jq, &callback, &data);
    return callback == inputCallback ? static_cast<InputStore*>(data) : nullptr;
}

// Parses a whole buffer as a sequence of JSON texts. A parse error anywhere discards all.
// Large texts are read by simdjson first, which builds the same values several times faster
// than jq's tokenizer; whatever simdjson does not accept is parsed by jq, for jq's messages.
std::optional<Failure> parseJSONStream(const QByteArray& utf8, std::vector<JV>& out) {
    if (!fitsLibJQ(utf8.size()))
        return Failure{tooLargeMessage()};
    notifyParseObserver();
    if (utf8.size() >= g_fastParseThreshold.load(std::memory_order_relaxed)) {
        if (auto documents = simdjsonDocuments(utf8)) {
            ++g_parseCount;
            out = std::move(*documents);
            return std::nullopt;
        }
        if (RunMemory::refusesDocumentsHere())
            return Failure{RunMemory::documentsTooLargeMessage()};
    }
    ++g_parseCount;
    // jq's parser over the whole text, its messages worded in one place with the streams'. It is
    // handed the text a piece at a time, and stops between pieces once the values a run builds
    // are refused (jq's own reading goes a piece at a time too).
    DocumentStream stream(utf8.constData(), int(utf8.size()), false, false, false);
    std::vector<JV> values;
    // The list the values stay in counts with them for as long as they are kept.
    MemoryCharge listCharge;
    for (JV value(stream.next()); value.isValid(); value = JV(stream.next())) {
        values.push_back(std::move(value));
        listCharge.setToCapacityOf(values);
    }
    if (const std::optional<QString>& failure = stream.failure())
        return Failure{*failure, stream.failureMessage().value_or(QString())};
    listCharge.keep();
    out = std::move(values);
    return std::nullopt;
}

// One jq string per line: split at every LF, keeping empty lines, dropping the empty piece
// after a final LF. A CR stays in its line, as with jq -R.
std::vector<JV> rawInputLines(const QByteArray& utf8) {
    std::vector<JV> lines;
    // The list the lines stay in counts with them for as long as they are kept.
    MemoryCharge listCharge;
    qsizetype start = 0;
    while (start < utf8.size() && !RunMemory::refusesDocumentsHere()) {
        qsizetype end = utf8.indexOf('\n', start);
        if (end < 0)
            end = utf8.size();
        lines.emplace_back(jv_string_sized(utf8.constData() + start, int(end - start)));
        listCharge.setToCapacityOf(lines);
        start = end + 1;
    }
    listCharge.keep();
    return lines;
}

// The text of the file at `path`, counted by `charge` (the run's memory while it is held). A text
// past the budget is not read: the run is stopped, or its values refused, as for their own growth.
std::optional<Failure> readFile(const QString& path, QByteArray& bytes, MemoryCharge& charge) {
    charge.set(QFileInfo(path).size());
    if (RunMemory::refusesDocumentsHere())
        return Failure{RunMemory::overBudgetMessage()};
    if (const std::optional<FileReadFailure> failure = readRegularFile(path, inputFileLimit(), bytes))
        return Failure{failure->message};
    charge.set(bytes.capacity());
    if (!isValidUtf8(bytes))
        return Failure{
            QStringLiteral("The file \"%1\" is not valid UTF-8 text.").arg(QFileInfo(path).fileName())};
    return std::nullopt;
}

// One array of `documents` (emptied), as jq slurps them; made once at its final size. A reading
// whose values were refused meanwhile stops.
JV slurped(std::vector<JV>& documents) {
    if (RunMemory::refusesDocumentsHere() || documents.size() > size_t(INT_MAX))
        return JV();
    JV array(documents.empty() ? jv_array() : jv_array_sized(int(documents.size())));
    for (JV& document : documents)
        array = JV(jv_array_append(array.release(), document.release()));
    std::vector<JV>().swap(documents);
    return array;
}

std::optional<Failure> variableValue(const JQVariable& variable, JV& value) {
    switch (variable.kind) {
    case JQVariable::Kind::string:
        value = JV::string(variable.value);
        return std::nullopt;
    case JQVariable::Kind::json:
        value = JV(jv_parse(variable.value.toUtf8().constData()));
        if (!value.isValid())
            return Failure{QStringLiteral("jq: Invalid JSON text passed to --argjson ") + variable.name};
        return std::nullopt;
    case JQVariable::Kind::stringFile: {
        if (const std::optional<QString> noFile = variable.noFileMessage())
            return Failure{*noFile};
        QByteArray bytes;
        MemoryCharge bytesCharge;
        if (const std::optional<Failure> failure = readFile(variable.value, bytes, bytesCharge))
            return Failure{
                QStringLiteral("jq: Bad file for --rawfile: %1: %2").arg(variable.value, failure->message)};
        if (!fitsLibJQ(bytes.size()))
            return Failure{QStringLiteral("jq: Bad file for --rawfile: ") + variable.value};
        // The string is a second copy of the text: past the budget it is not made.
        if (!bytesCharge.fits(bytes.size())) {
            bytesCharge.set(bytesCharge.bytes() + bytes.size());
            return Failure{RunMemory::overBudgetMessage()};
        }
        value = JV::string(bytes);
        return std::nullopt;
    }
    case JQVariable::Kind::jsonFile: {
        if (const std::optional<QString> noFile = variable.noFileMessage())
            return Failure{*noFile};
        QByteArray bytes;
        MemoryCharge bytesCharge;
        if (const std::optional<Failure> failure = readFile(variable.value, bytes, bytesCharge))
            return Failure{
                QStringLiteral("jq: Bad file for --slurpfile: %1: %2").arg(variable.value, failure->message)};
        std::vector<JV> documents;
        // With the parser's reason after the path, as jq gives it.
        if (const std::optional<Failure> failure = parseJSONStream(bytes, documents))
            return Failure{
                QStringLiteral("jq: Bad JSON in --slurpfile %1 %2: %3")
                    .arg(variable.name, variable.value,
                         failure->parserMessage.isEmpty() ? failure->message : failure->parserMessage)};
        value = slurped(documents);
        return std::nullopt;
    }
    }
    return std::nullopt;
}

// The object given to jq_compile_args: one key per variable, plus $ARGS.
std::optional<Failure> programArguments(const QList<JQVariable>& variables, JV& arguments) {
    JV named(jv_object());
    for (const JQVariable& variable : variables) {
        if (!variable.isNameValid())
            continue;
        JV value;
        if (auto failure = variableValue(variable, value))
            return failure;
        named = JV(jv_object_set(named.release(), JV::string(variable.name).release(), value.release()));
    }
    JV args(JV_OBJECT(jv_string("positional"), jv_array(), jv_string("named"), named.copy()));
    arguments = JV(jv_object_set(named.release(), jv_string("ARGS"), args.release()));
    // Every jq program is given the configuration jq was built with, unless a variable of that
    // name is the user's (not among $ARGS.named, as with jq).
    if (!jv_object_has(arguments.copy(), jv_string("JQ_BUILD_CONFIGURATION")))
        arguments = JV(jv_object_set(arguments.release(), jv_string("JQ_BUILD_CONFIGURATION"),
                                     jv_string(KESTRUM_JQ_BUILD_CONFIGURATION)));
    return std::nullopt;
}

// Module imports resolve "$ORIGIN/" and relative search paths through these attributes;
// libjq aborts when a filter's import needs one that is not set.
void setModuleAttributes(jq_state* jq) {
    static const QString origin = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    jq_set_attr(jq, jv_string("JQ_ORIGIN"), JV::string(origin).release());
    jq_set_attr(jq, jv_string("PROGRAM_ORIGIN"), JV::string(QDir::currentPath()).release());
    jq_set_attr(jq, jv_string("JQ_LIBRARY_PATH"),
                JV_ARRAY(jv_string("~/.jq"), jv_string("$ORIGIN/../lib/jq"), jv_string("$ORIGIN/../lib")));
}

// The line jq's command line prints for an input whose results end with an error, which names
// where the input stood (`position`).
QString jqErrorLine(JV invalid, const QString& position) {
    JV message(jv_invalid_get_msg(invalid.release()));
    const QString head = QStringLiteral("jq: error (at %1)").arg(position);
    if (message.kind() == JV_KIND_STRING)
        return head + QStringLiteral(": ") + message.stringText();
    if (!message.isValid())
        return head + QStringLiteral(": unknown error");
    return head + QStringLiteral(" (not a string): ") + message.dump();
}

int exitCodeOf(const JV& code) {
    if (code.kind() != JV_KIND_NUMBER)
        return 0;
    const double value = jv_number_value(code.get());
    if (std::isnan(value))
        return 5; // jq's own code for an unknown failure
    return int(std::clamp(std::trunc(value), double(INT_MIN), double(INT_MAX)));
}

class Run {
public:
    // `memory` watches the thread the run is made, executed and destroyed on.
    Run(RunMemory& memory, const JQOptions& options, std::shared_ptr<LibJQDocumentCache> cache,
        quint64 version, std::shared_ptr<LibJQRunHandle> handle, QByteArray* utf8Output = nullptr,
        std::shared_ptr<LibJQArgumentCache> argumentCache = nullptr)
        : m_memory(memory), m_options(options), m_cache(std::move(cache)), m_version(version),
          m_handle(std::move(handle)), m_utf8Output(utf8Output), m_argumentCache(std::move(argumentCache)) {
        m_output.setMemory(&m_memory);
        m_handle->attachThread(pthread_self());
    }

    ~Run() {
        // A process that ends after this run leaves the jq state and the values to its exit,
        // which frees them at once instead of one by one; a stopped run's blocks are freed all
        // the same, as the memory watch frees every stopped run's.
        if (m_utf8Output) {
            m_handle->detachThread();
            if (m_memory.stop() == RunMemory::Stop::none && !m_memory.documentsRefused())
                m_memory.leaveBlocksToExit();
            else
                // jq's blocks go raw, never dropping the references they hold to the variables.
                restoreReferenceCounts(std::span(&m_arguments, 1));
            [[maybe_unused]] const InputStore* const leftToExit = new InputStore(std::move(m_store));
#if defined(__SANITIZE_ADDRESS__)
            __lsan_ignore_object(leftToExit);
#endif
            return;
        }
        // jq's reference counts are not atomic: the state must be gone before the documents
        // it may still reference go back to the cache, where another run can take them. What
        // the teardown frees is the run's, and leaves the count.
        if (m_jq) {
            m_memory.forgetJQ();
            jq_teardown(&m_jq);
        }
        // A step cut off in the middle never dropped the references its frames took to the
        // documents (the memory watch frees the frames' own blocks raw, without their
        // references): the documents' counts would stay too high, and the documents, built
        // outside the run, would outlive it for good, in the cache or not. Now that jq is gone,
        // the documents hold the only references to their parts. (A halted step, a cancel's,
        // ends as any step does: jq_teardown drops all it held.)
        if (m_memory.wasCutOff()) {
            restoreReferenceCounts(m_store.documents);
            // The variables' values, built outside the run as well, likewise.
            restoreReferenceCounts(std::span(&m_arguments, 1));
        }
        m_handle->detachThread();
        if (m_argumentCache)
            m_argumentCache->giveBack(m_argumentLease, std::move(m_arguments), m_argumentBytes);
        if (m_holdsCacheClaim)
            m_cache->store(m_version, std::move(m_store.documents),
                           m_memory.documentBytes() - m_argumentBytes);
        else if (m_inputBytes >= LibJQEngine::kFastParseThreshold)
            // Freeing a large input's documents takes about as long as building them: the
            // outcome does not wait for it.
            LibJQDocumentCache::freeDocumentsInBackground(std::move(m_store.documents));
    }

    JQOutcome execute(const QString& filter, const JQInput& input) {
        QByteArray text;
        if (input.kind() == JQInput::Kind::file) {
            if (auto failure = readFile(input.filePath(), text, m_textCharge)) {
                if (auto stop = stopped())
                    return *stop;
                return JQOutcome::error(QStringLiteral("Could not read input: ") + failure->message);
            }
            setInputName(QFile::encodeName(input.filePath()));
        } else {
            text = input.utf8();
            m_mapped = input.isMapped();
        }
        m_inputBytes = text.size();
        if (auto failure = prepare(filter))
            return *failure;
        // The documents may outlive the run (in the cache): they are counted as they are built,
        // with the run's memory, but never freed with the run.
        m_memory.beginDocuments();
        const std::optional<Failure> loadFailure = loadDocuments(text);
        m_memory.endDocuments();
        if (m_memory.documentsRefused()) {
            // What was built of them goes now, and is never kept for a later run.
            m_store.documents.clear();
            m_store.stream.reset();
            return cancelled() ? JQOutcome::cancelled()
                               : JQOutcome::error(RunMemory::documentsTooLargeMessage());
        }
        if (loadFailure)
            return JQOutcome::error(loadFailure->message);
        m_memory.setKeepsDocuments(!m_store.documents.empty());
        if (m_cancelledWaiting)
            return JQOutcome::cancelled();
        jq_set_input_cb(m_jq, inputCallback, &m_store);
        return mainLoop();
    }

    // Where the output goes past what is held (before execute).
    void setOutputForward(const OutputForward* forward) {
        m_output.setForward(forward);
    }
    // The output's end for a run that did not succeed: what went to the forward is finished.
    void flushForwardedOutput() {
        m_output.flushForwarded();
    }

    // What input_filename gives (jq makes a name that is not UTF-8 readable with U+FFFD).
    void setInputName(const QByteArray& name) {
        m_store.filename = JV(jv_string_sized(name.constData(), int(name.size())));
        m_store.positionName = name;
    }

    // A JSON text handed over a piece at a time, run a document at a time.
    JQOutcome executeStream(const QString& filter, DocumentStream::Pieces pieces, qint64 maxDocumentBytes) {
        if (auto failure = prepare(filter))
            return *failure;
        notifyParseObserver();
        ++g_parseCount;
        m_store.stream = std::make_unique<DocumentStream>(std::move(pieces), maxDocumentBytes);
        jq_set_input_cb(m_jq, inputCallback, &m_store);
        return mainLoop();
    }

private:
    // jq's state with the filter compiled, or why not.
    std::optional<JQOutcome> prepare(const QString& filter) {
        m_jq = jq_init();
        if (!m_jq)
            return JQOutcome::error(QStringLiteral("libjq: jq_init failed"));
        jq_set_error_cb(m_jq, errorCallback, &m_sink);
        jq_set_debug_cb(m_jq, debugCallback, &m_sink);
        jq_set_stderr_cb(m_jq, stderrCallback, &m_sink);
        m_memory.watch(m_jq);

        JV arguments;
        if (auto failure = bindArguments(arguments))
            return *failure;
        setModuleAttributes(m_jq);
        // The compile counts against the budget (jq folds constants there), and what it keeps
        // stays counted through the run.
        const bool compiled = m_memory.compile(filter.toUtf8().constData(), arguments.release());
        // A module jq could not be given for its length (even an optional one, ~/.jq) ends the
        // run with the reason: jq would have read it.
        if (const std::optional<QString>& refusal = m_memory.moduleRefusal())
            return JQOutcome::error(QStringLiteral("jq: error: ") + *refusal);
        if (!compiled) {
            if (auto stop = stopped())
                return *stop;
            const QString joined = m_sink.lines.join(QLatin1Char('\n'));
            return JQOutcome::error(joined.isEmpty() ? QStringLiteral("jq: compile error") : joined);
        }
        return std::nullopt;
    }

    // The object of the variables' values for the compile, built as the input's documents are:
    // counted as they are built, on whichever thread reads them, and refused past the budget.
    // The run holds them to its end (then the window's cache, if any, keeps them). A file's
    // values whose reading stopped for the run's stop end the run as the stop does.
    std::optional<JQOutcome> bindArguments(JV& arguments) {
        const std::optional<LibJQArgumentCache::Key> key =
            m_argumentCache ? LibJQArgumentCache::keyOf(m_options.variables) : std::nullopt;
        if (!key && m_argumentCache) {
            // What the window keeps is of other files, or of a file that is gone or changing.
            m_argumentCache->invalidate();
            m_argumentCache.reset();
        }
        if (key && m_argumentCache->take(*key, m_argumentLease, m_arguments, m_argumentBytes)) {
            // Built by an earlier run, they count here as they counted there.
            m_memory.countDocuments(m_argumentBytes);
        } else {
            // The values may outlive the run (in the window's cache), and the copy jq is handed
            // is never freed with the run: they are counted, not followed.
            m_memory.beginDocuments();
            const std::optional<Failure> failure = programArguments(m_options.variables, m_arguments);
            m_memory.endDocuments();
            m_argumentBytes = m_memory.documentBytes();
            const bool refused = m_memory.documentsRefused();
            const std::optional<JQOutcome> stop = stopped();
            if (refused || stop || failure) {
                m_arguments = JV();
                if (stop)
                    return *stop;
                if (refused)
                    return JQOutcome::error(RunMemory::overBudgetMessage());
                return JQOutcome::error(failure->message);
            }
        }
        arguments = JV(m_arguments.copy());
        return std::nullopt;
    }

    std::optional<Failure> loadDocuments(const QByteArray& text) {
        switch (m_options.inputMode) {
        case InputMode::json:
            if (m_cache) {
                m_store.parsedText = text;
                std::vector<JV> documents;
                qint64 documentBytes = 0;
                switch (m_cache->claim(
                    m_version, documents, [this] { return cancelled(); }, &documentBytes)) {
                case LibJQDocumentCache::Claim::documents:
                    m_holdsCacheClaim = true;
                    m_store.documents = std::move(documents);
                    // Built by an earlier run, they count here as they counted there.
                    m_memory.countDocuments(documentBytes);
                    return std::nullopt;
                case LibJQDocumentCache::Claim::cancelled:
                    m_cancelledWaiting = true;
                    return std::nullopt;
                case LibJQDocumentCache::Claim::parse:
                    m_holdsCacheClaim = true;
                    break;
                }
                auto failure = parseJSONStream(text, m_store.documents);
                // A cancelled run hands its documents to the cache on its way out, which ends
                // the parse for the runs waiting on it; a run that goes on computing keeps them,
                // and the waiting runs parse for themselves.
                if (failure || !cancelled())
                    m_cache->endParse(m_version);
                return failure;
            }
            return streamDocuments(text);
        case InputMode::raw:
            if (!fitsLibJQ(text.size()))
                return Failure{tooLargeMessage()};
            m_store.documents = rawInputLines(text);
            m_store.parsedText = text;
            m_store.lines = InputStore::Lines::rawLines;
            return std::nullopt;
        case InputMode::slurp: {
            std::vector<JV> values;
            if (auto failure = parseJSONStream(text, values))
                return failure;
            m_store.documents.push_back(slurped(values));
            m_store.parsedText = text;
            m_store.lines = InputStore::Lines::slurped;
            return std::nullopt;
        }
        case InputMode::nullInput:
            // The documents are there only for input and inputs, which read them as jq -n reads
            // its input: one at a time, the documents before a bad one, then jq's parse error.
            return streamDocuments(text);
        }
        return std::nullopt;
    }

    bool cancelled() const {
        return m_handle->isCancelled();
    }

    // Whether the memory watch stopped jq (for a cancel or the budget), and the outcome then.
    std::optional<JQOutcome> memoryStop() const {
        switch (m_memory.stop()) {
        case RunMemory::Stop::none:
            return std::nullopt;
        case RunMemory::Stop::cancelled:
            return JQOutcome::cancelled();
        case RunMemory::Stop::overBudget:
            return cancelled() ? JQOutcome::cancelled() : JQOutcome::error(RunMemory::overBudgetMessage());
        case RunMemory::Stop::tooDeep:
            return cancelled() ? JQOutcome::cancelled() : JQOutcome::error(RunMemory::tooDeepMessage());
        case RunMemory::Stop::moduleTooLong:
            return cancelled() ? JQOutcome::cancelled()
                               : JQOutcome::error(QStringLiteral("jq: error: ") + *m_memory.moduleRefusal());
        }
        return std::nullopt;
    }

    // Whether the run must end now (cancelled, its forwarded output closed, or stopped by the
    // memory budget), and how.
    std::optional<JQOutcome> stopped() const {
        if (cancelled() || m_output.isForwardClosed())
            return JQOutcome::cancelled();
        return memoryStop();
    }

    // Without a cache nothing keeps the documents after their pass: they are parsed one at a
    // time as the main loop (or jq's input) asks. A parse failure still discards the whole
    // input: the outputs of the documents before it are dropped and the failure is the outcome.
    std::optional<Failure> streamDocuments(const QByteArray& text) {
        if (!fitsLibJQ(text.size()))
            return Failure{tooLargeMessage()};
        notifyParseObserver();
        ++g_parseCount;
        const bool fast = text.size() >= g_fastParseThreshold.load(std::memory_order_relaxed);
        // One large array is a single document: nothing is saved by reading it a window at a
        // time, and its elements are read side by side. Built outside the run, it is kept with
        // the run's documents and jq is handed a copy: a step cut off while it held the document
        // leaves the count too high, which only documents the run still holds can have mended.
        if (fast) {
            // A mapped file's text is read into memory by the reading, and given back after it.
            const MemoryCharge textCharge(m_mapped ? text.size() : 0);
            if (std::optional<JV> whole = simdjsonSpreadArray(text.constData(), size_t(text.size()))) {
                if (m_mapped)
                    givePagesBack(text.constData(), text.constData() + text.size());
                m_store.documents.push_back(std::move(*whole));
                m_store.parsedText = text;
                return std::nullopt;
            }
            if (RunMemory::refusesDocumentsHere())
                return std::nullopt;
        }
        const bool padded = m_mapped || hasSimdjsonPadding(text);
        m_store.stream =
            std::make_unique<DocumentStream>(text.constData(), int(text.size()), padded, m_mapped, fast);
        return std::nullopt;
    }

    // A stream's parse failure, found when its documents ran out, replaces whatever the run
    // came to.
    std::optional<JQOutcome> streamFailure() const {
        // Without inputs of its own (null input) the run met a parse failure only through input
        // and inputs, which raised it in the filter: the filter's outcome stands.
        if (!m_store.stream || m_options.inputMode == InputMode::nullInput)
            return std::nullopt;
        if (const auto& failure = m_store.stream->failure())
            return JQOutcome::error(*failure);
        return std::nullopt;
    }

    JQOutcome mainLoop() {
        const int flags = LibJQEngine::dumpFlags(m_options);
        const bool nullInput = m_options.inputMode == InputMode::nullInput;
        if (auto stop = stopped())
            return *stop;
        bool hadError = false;
        for (bool firstPass = true;; firstPass = false) {
            JV input;
            if (nullInput) {
                if (!firstPass)
                    break;
                input = JV(jv_null());
            } else {
                input = JV(m_store.next());
                if (!input.isValid())
                    break;
            }
            jq_start(m_jq, input.release(), 0);
            if (auto stop = stopped())
                return *stop;
            for (;;) {
                JV result(m_memory.next());
                if (!result.isValid()) {
                    // An input whose results end with jq's error fails the run, whatever
                    // the inputs after it do: its line stays among the sink's, in order.
                    if (jv_invalid_has_msg(result.copy())) {
                        hadError = true;
                        m_sink.lines << jqErrorLine(std::move(result), m_store.position());
                    }
                    break;
                }
                appendOutput(result, flags);
                if (auto stop = stopped())
                    return *stop;
            }
            // A halt of the memory watch is not the filter's: it ends the run its own way.
            if (auto stop = memoryStop())
                return *stop;
            // A halt ends the reading where it stands, as it ends jq: what comes after is
            // never read, so neither a parse error there nor the time to get there counts.
            if (jq_halted(m_jq))
                return haltOutcome(hadError);
            if (auto stop = stopped())
                return *stop;
        }
        // A document left unread for the run's stop ends the run as the stop does.
        if (auto stop = stopped())
            return *stop;
        if (auto failure = streamFailure())
            return *failure;
        if (hadError)
            return JQOutcome::error(m_sink.lines.join(QLatin1Char('\n')));
        return success();
    }

    // The outputs joined with line feeds, without the line breaks at the end, as text; or, for a
    // caller that prints them, jq's UTF-8 bytes as jq prints them: each output followed by one
    // line feed, its own line breaks kept (no output prints nothing).
    JQOutcome success() {
        if (m_output.isLost())
            return JQOutcome::error(QStringLiteral("jq: error: the output could not be kept: out of memory"));
        QByteArray bytes = m_output.take();
        // The last of the output, written out of the stream's buffer above, may find no room.
        if (m_output.isOverBudget())
            return JQOutcome::error(RunMemory::overBudgetMessage());
        if (m_utf8Output) {
            *m_utf8Output = std::move(bytes);
            return JQOutcome::success({});
        }
        // jq ends every output with a line feed; the text leaves out the last one and the
        // line breaks before it.
        QString lineBreaksAfter = takeTrailingLineBreaks(bytes);
        if (m_anyOutput)
            lineBreaksAfter += QLatin1Char('\n');
        // The text is made while the bytes are still held, at up to two bytes per byte.
        if (!m_memory.waitForRoom(2 * bytes.size()))
            return JQOutcome::error(RunMemory::overBudgetMessage());
        return JQOutcome::success(utf8Text(bytes), lineBreaksAfter);
    }

    void appendOutput(const JV& result, int flags) {
        // An empty raw string is an output too: the next one goes on a line of its own.
        const bool first = !std::exchange(m_anyOutput, true);
        FILE* file = m_output.file();
        if (!file)
            return;
        if (!first && !m_utf8Output)
            std::fputc('\n', file);
        if (m_options.raw && result.kind() == JV_KIND_STRING)
            std::fwrite(jv_string_value(result.get()), 1, size_t(jv_string_length_bytes(result.copy())),
                        file);
        else
            jv_dumpf(result.copy(), file, flags);
        if (m_utf8Output)
            std::fputc('\n', file);
        // The collected output is the run's memory too (`repeat(1)` grows nothing else), counted
        // as it grows; past the budget the run stops.
        if (m_output.isOverBudget())
            m_memory.stopOverBudget();
    }

    // A halt's own outcome: its exit code decides, except that a halt with code 0 does not
    // make a success of a run in which an earlier input ended with jq's error.
    JQOutcome haltOutcome(bool hadError) {
        const int code = exitCodeOf(JV(jq_get_exit_code(m_jq)));
        JV message(jq_get_error_message(m_jq));
        if (message.kind() == JV_KIND_STRING) {
            QString text = message.stringText();
            while (text.startsWith(QLatin1Char('\n')) || text.startsWith(QLatin1Char('\r')))
                text.remove(0, 1);
            m_sink.lines << withoutTrailingLineBreaks(text);
        } else if (message.isValid()) {
            m_sink.lines << message.dump();
        }
        if (code == 0 && !hadError)
            return success();
        const QString joined = m_sink.lines.join(QLatin1Char('\n'));
        return JQOutcome::error(joined.isEmpty() ? QStringLiteral("jq: exit code %1").arg(code) : joined);
    }

    RunMemory& m_memory;
    const JQOptions& m_options;
    std::shared_ptr<LibJQDocumentCache> m_cache;
    quint64 m_version;
    std::shared_ptr<LibJQRunHandle> m_handle;
    jq_state* m_jq = nullptr;
    MessageSink m_sink;
    InputStore m_store;
    OutputBytes m_output;
    bool m_anyOutput = false;
    // Where a run for a process that ends after it leaves its output bytes.
    QByteArray* m_utf8Output = nullptr;
    bool m_mapped = false;
    // The text of a file input, held through the run.
    MemoryCharge m_textCharge;
    bool m_cancelledWaiting = false;
    qsizetype m_inputBytes = 0;
    // Whether the documents (or the parse) of this version were claimed from the cache, and
    // so go back to it on every way out.
    bool m_holdsCacheClaim = false;
    // The window's cache of the variables' values, while this run has a claim on it; the values
    // it took or built, and what they hold by the run memory's count.
    std::shared_ptr<LibJQArgumentCache> m_argumentCache;
    LibJQArgumentCache::Lease m_argumentLease;
    JV m_arguments;
    qint64 m_argumentBytes = 0;
};

} // namespace

void LibJQRunHandle::cancel() {
    m_cancelled.store(true, std::memory_order_relaxed);
    std::lock_guard guard(m_threadLock);
    if (m_thread)
        RunMemory::interrupt(*m_thread);
}

void LibJQRunHandle::attachThread(pthread_t thread) {
    std::lock_guard guard(m_threadLock);
    m_thread = thread;
    // A cancel that came before the thread was known is seen by the run's own checks.
}

void LibJQRunHandle::detachThread() {
    std::lock_guard guard(m_threadLock);
    m_thread.reset();
}

int LibJQEngine::dumpFlags(const JQOptions& options) {
    int flags = 0;
    if (!options.compact) {
        // jq reads three bits of indentation; -1 means a tab, as on jq's command line.
        const int spaces = options.indent.isTab() ? -1 : std::clamp(options.indent.count, -1, 7);
        flags = JV_PRINT_INDENT_FLAGS(spaces);
    }
    if (options.sortKeys)
        flags |= JV_PRINT_SORTED;
    return flags;
}

namespace {

// Makes a Run of `filter` and has `execute` run it, both on the thread of the run's own memory
// watch (whose stack the filter's text sizes); a stopped run's memory is given back after it,
// unless the process ends right after (`forExit`).
JQOutcome watchedRun(const QString& filter, const std::shared_ptr<LibJQRunHandle>& handle,
                     const std::function<JQOutcome(RunMemory&)>& execute, bool forExit = false) {
    if (std::optional<JQOutcome> refused = JQOutcome::refusingNul(filter))
        return *refused;
    // jq's compiler takes stack for each operator of a chain: past a bound no stack is made
    // for the text.
    const qint64 operators = RunMemory::chainedOperators(filter.toUtf8().constData());
    if (operators > RunMemory::kMostCompiledOperators)
        return JQOutcome::error(RunMemory::tooManyOperatorsMessage(operators));
    RunMemory memory(handle->cancelledFlag());
    JQOutcome outcome;
    if (!memory.runOnOwnThread(operators, [&] { outcome = execute(memory); }))
        return JQOutcome::error(RunMemory::overBudgetMessage());
    const RunMemory::Stop stop = memory.stop();
    const bool forMemory =
        memory.documentsRefused() || (stop != RunMemory::Stop::none && stop != RunMemory::Stop::cancelled);
    if ((stop != RunMemory::Stop::none || forMemory) && !forExit)
        giveBackMemoryOfStoppedRun(memory.peakBytes(), forMemory);
    return outcome;
}

} // namespace

JQOutcome LibJQEngine::run(const QString& filter, const JQInput& input, const JQOptions& options,
                           const std::shared_ptr<LibJQDocumentCache>& documentCache, quint64 documentVersion,
                           const StartedCallback& onStarted,
                           const std::shared_ptr<LibJQArgumentCache>& argumentCache) {
    auto handle = std::make_shared<LibJQRunHandle>();
    if (onStarted)
        onStarted(handle);
    const JQOutcome outcome = watchedRun(filter, handle, [&](RunMemory& memory) {
        Run run(memory, options, documentCache, documentVersion, handle, nullptr, argumentCache);
        return run.execute(filter, input);
    });
    handle->markFinished();
    return outcome;
}

namespace {

// A run of a process that ends after it: `execute` runs it; a run that does not succeed hands on
// what its output forwarded.
JQOutcome runForExitWith(const QString& filter, const QByteArray& inputName, const JQOptions& options,
                         QByteArray& output, const OutputForward* forward,
                         const std::function<JQOutcome(Run&)>& execute) {
    auto handle = std::make_shared<LibJQRunHandle>();
    return watchedRun(
        filter, handle,
        [&](RunMemory& memory) {
            Run run(memory, options, nullptr, 0, handle, &output);
            run.setInputName(inputName);
            run.setOutputForward(forward);
            JQOutcome outcome = execute(run);
            if (!outcome.isSuccess())
                run.flushForwardedOutput();
            return outcome;
        },
        true);
}

} // namespace

JQOutcome LibJQEngine::runForExit(const QString& filter, const JQInput& input, const QByteArray& inputName,
                                  const JQOptions& options, QByteArray& output,
                                  const OutputForward* forward) {
    return runForExitWith(filter, inputName, options, output, forward,
                          [&](Run& run) { return run.execute(filter, input); });
}

JQOutcome LibJQEngine::runStreamForExit(const QString& filter, DocumentStream::Pieces pieces,
                                        qint64 maxDocumentBytes, const QByteArray& inputName,
                                        const JQOptions& options, QByteArray& output,
                                        const OutputForward* forward) {
    return runForExitWith(filter, inputName, options, output, forward, [&](Run& run) {
        return run.executeStream(filter, std::move(pieces), maxDocumentBytes);
    });
}

JQOutcome LibJQEngine::run(const QString& filter, const JQInput& input, const JQOptions& options,
                           const JQStartedCallback& onStarted) {
    return run(filter, input, options, nullptr, 0, startedCallbackFor<LibJQRunHandle>(onStarted));
}

quint64 LibJQEngine::parseCount() {
    return g_parseCount.load();
}

void LibJQEngine::setParseObserver(std::function<void()> observer) {
    std::lock_guard guard(g_parseObserverLock);
    g_parseObserver = std::move(observer);
}

void LibJQEngine::setFastParseThreshold(qsizetype bytes) {
    g_fastParseThreshold.store(bytes, std::memory_order_relaxed);
}

// libjq's input_filename and input_line_number ask jq's own input reader, which our runs do not
// use (the link step sends the calls here, see the top CMakeLists.txt): a run of ours answers
// from its input store; anything else gets libjq's own answer.
extern "C" {
jv __real_jq_util_input_get_current_filename(jq_state* jq);
jv __real_jq_util_input_get_current_line(jq_state* jq);

jv __wrap_jq_util_input_get_current_filename(jq_state* jq) {
    if (InputStore* store = runInputStore(jq)) {
        RunCallbackScope scope;
        return store->opened ? store->filename.copy() : jv_null();
    }
    return __real_jq_util_input_get_current_filename(jq);
}

jv __wrap_jq_util_input_get_current_line(jq_state* jq) {
    if (InputStore* store = runInputStore(jq)) {
        RunCallbackScope scope;
        return store->lineNumber();
    }
    return __real_jq_util_input_get_current_line(jq);
}
}
