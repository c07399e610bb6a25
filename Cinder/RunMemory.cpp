#include "Cinder/RunMemory.h"
#include "Groundwork/FileRead.h"
#include "Groundwork/MemoryLimit.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" void __real_jq_halt(jq_state* jq, jv exitCode, jv message);
extern "C" void __real_free(void* block);

namespace {

thread_local RunMemory* t_run = nullptr;
// The run whose input values this thread builds, and the change of their blocks not yet counted.
thread_local RunMemory* t_documents = nullptr;
thread_local qint64 t_documentsPending = 0;

std::atomic<qint64> g_inUse{0};
// Runs that were stopped (cancelled, or for the budget) and still hold what they counted.
std::atomic<int> g_stoppedRunsHolding{0};
std::atomic<qint64> g_peakInUse{0};
std::atomic<qint64> g_budgetOverride{0};
std::atomic<qint64> g_stackLimitOverride{0};

// A thread adds its count to the shared total in steps of this size, so an allocation costs
// no shared write; the total is off by less than this per running run.
constexpr qint64 kShareStep = 1 << 20;

int interruptSignal() {
    return SIGRTMIN + 4;
}

void onInterruptSignal(int) {
    const int savedErrno = errno;
    if (RunMemory* run = t_run)
        run->onSignal();
    errno = savedErrno;
}

std::once_flag g_signalInstalled;

void installInterruptSignal() {
    std::call_once(g_signalInstalled, [] {
        struct sigaction action {};
        action.sa_handler = onInterruptSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(interruptSignal(), &action, nullptr);
    });
}

// The memory this process really has: the machine's, or its memory control group's limit (a
// container's, a systemd unit's) when that is lower.
qint64 physicalMemory() {
    const qint64 machine = physicalMemoryBytes();
    const std::optional<qint64> limit = cgroupMemoryLimit();
    return limit ? std::min(machine, *limit) : machine;
}

qint64 configuredBudget() {
    static const qint64 budget = [] {
        bool ok = false;
        const qint64 megabytes = qEnvironmentVariable("KESTRUM_RUN_MEMORY_MB").toLongLong(&ok);
        return ok && megabytes > 0 ? megabytes << 20 : RunMemory::defaultBudget();
    }();
    return budget;
}

// What a block takes of the heap: what it holds, and the allocator's word before it.
size_t blockSize(void* block) {
    return block ? malloc_usable_size(block) + sizeof(size_t) : 0;
}

// The head of libjq 1.8.2's jq_state (src/execute.c), as far as the watch reads it: the error
// being raised, the execution stack's bounds (src/exec_stack.h) and the path being tracked.
// RunMemory checks it against a fresh state before relying on it.
struct JQStateHead {
    void (*nomemHandler)(void*);
    void* nomemHandlerData;
    void* bytecode;
    jq_msg_cb errorCallback;
    void* errorCallbackData;
    jv error;
    struct {
        char* end;
        int bound;
        int limit;
    } stack;
    int currentFrame;
    int stackTop;
    int forkTop;
    jv path;
    jv valueAtPath;
};

// The alignment of jq's stack blocks, worked out as exec_stack.h does.
struct StackAlignment {
    char x;
    union {
        int i;
        double d;
        uint64_t u64;
        size_t sz;
        void* ptr;
    } u;
};
constexpr int kStackAlignment = offsetof(StackAlignment, u);

const JQStateHead* headOf(const jq_state* jq) {
    return reinterpret_cast<const JQStateHead*>(jq);
}

// Whether `jq`, fresh from jq_init with its callbacks set, reads as the head describes.
bool stateMatchesHead(jq_state* jq) {
    jq_msg_cb callback = nullptr;
    void* data = nullptr;
    jq_get_error_cb(jq, &callback, &data);
    const JQStateHead* head = headOf(jq);
    return callback && head->errorCallback == callback && head->errorCallbackData == data &&
           jv_get_kind(head->error) == JV_KIND_NULL && head->stack.end == nullptr &&
           head->stack.bound == kStackAlignment && head->stack.limit == 0 && head->currentFrame == 0 &&
           head->stackTop == 0 && head->forkTop == 0 && jv_get_kind(head->path) == JV_KIND_NULL &&
           jv_get_kind(head->valueAtPath) == JV_KIND_NULL;
}

// The compile's stack. jq's compiler takes 192 bytes of it for each level of an operator chain
// such as `.+.+.+…` (measured in this program's Debug and ASan builds alike: the recursion is
// libjq's own, the same object in every build), and little for each of the 10,000 levels of brackets,
// definitions and the like its parser allows, which the base holds. Each operator level is given 512 bytes,
// over twice the measure, so the stack is made for the most operators a compile may read, whichever of its
// texts (the filter, ~/.jq, the modules it imports) holds them: only the pages it uses are ever touched.
constexpr size_t kCompileStackBase = size_t(16) << 20;
constexpr size_t kCompileStackPerOperator = 512;
// What a run's own thread keeps of its stack for everything but a module's parse.
constexpr size_t kRunTimeStackReserve = size_t(1) << 20;
constexpr size_t kCompileStack =
    kCompileStackBase + size_t(RunMemory::kMostCompiledOperators) * kCompileStackPerOperator;

// The followed blocks' set starts with this many slots and doubles when more than
// kFollowedLoad of them (in 16ths) are taken.
constexpr size_t kFirstFollowedSlots = 1024;
constexpr size_t kFollowedLoad = 11;

} // namespace

RunMemory::RunMemory(const std::atomic<bool>& cancelled)
    : m_cancelled(cancelled), m_budget(budget()), m_stackLimit(stackLimit()) {
    installInterruptSignal();
}

RunMemory::~RunMemory() {
    g_inUse.fetch_sub(m_shared + m_documentBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
    if (m_countedStopped.load(std::memory_order_relaxed))
        g_stoppedRunsHolding.fetch_sub(1, std::memory_order_relaxed);
}

void RunMemory::markStopped() {
    if (!m_countedStopped.exchange(true))
        g_stoppedRunsHolding.fetch_add(1, std::memory_order_relaxed);
}

bool RunMemory::waitUntil(const std::function<bool()>& fits) {
    if (m_countedStopped.load(std::memory_order_relaxed))
        return fits();
    return waitForStoppedRuns(fits, m_cancelled);
}

bool RunMemory::waitForRoom(qint64 bytes) {
    return total() + bytes <= m_budget || waitUntil([&] { return total() + bytes <= m_budget; });
}

bool RunMemory::stoppedRunsHoldMemory() {
    return g_stoppedRunsHolding.load(std::memory_order_relaxed) > 0;
}

bool RunMemory::waitForStoppedRuns(const std::function<bool()>& fits, const std::atomic<bool>& cancelled) {
    while (!fits()) {
        // A run that ends gives its memory back before it leaves the stopped runs.
        if (!stoppedRunsHoldMemory())
            return fits();
        if (cancelled.load(std::memory_order_relaxed))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool RunMemory::runOnOwnThread(qint64 operators, const std::function<void()>& work) {
    m_compiledOperators = std::max<qint64>(operators, 0);
    m_work = &work;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kCompileStack);
    pthread_t thread;
    const int failure = pthread_create(&thread, &attributes, onOwnThread, this);
    pthread_attr_destroy(&attributes);
    if (failure != 0) {
        // No memory for the thread's stack.
        m_stop.store(Stop::overBudget, std::memory_order_relaxed);
        return false;
    }
    pthread_join(thread, nullptr);
    // The thread has ended, and with it the blocks jq kept for that thread: what is still
    // followed is what a cut-off step or compile held where jq_teardown could not reach it;
    // so is a file a compile cut off was reading.
    freeFollowed();
    if (m_heldFile >= 0)
        ::close(std::exchange(m_heldFile, -1));
    if (m_failure)
        std::rethrow_exception(m_failure);
    return true;
}

void* RunMemory::onOwnThread(void* self) {
    RunMemory* const run = static_cast<RunMemory*>(self);
    // Stays set as the thread ends, so that its per-thread blocks are given back to the count.
    t_run = run;
    try {
        (*run->m_work)();
    } catch (...) {
        run->m_failure = std::current_exception();
    }
    return nullptr;
}

void RunMemory::watch(jq_state* jq) {
    m_jq = jq;
    m_knowsState = stateMatchesHead(jq);
}

void RunMemory::forgetJQ() {
    m_knowsState = false;
    m_jq = nullptr;
}

bool RunMemory::compile(const char* text, jv arguments) {
    if (setjmp(m_jump) != 0) {
        m_compiling = false;
        m_landing = Landing::none;
        return false;
    }
    m_landing = Landing::compile;
    m_compiling = true;
    const bool compiled = jq_compile_args(m_jq, text, arguments) != 0;
    m_compiling = false;
    m_landing = Landing::none;
    return compiled;
}

namespace {

bool isIdentifierStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isIdentifierChar(char c) {
    return isIdentifierStart(c) || (c >= '0' && c <= '9');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// What jq's parser makes of an operand, or of the operators applied so far: how deep its operator
// nodes nest, and whether it is a constant, of which kind (a number with its value). jq folds an
// operator whose operands are both constants into the constant it gives (the `+` of `1+1` is
// never compiled), unless that is an error.
struct Operand {
    enum class Kind { none, number, string, null, boolean, array, object };
    qint64 depth = 0;
    Kind kind = Kind::none;
    double value = 0;

    static Operand constant(Kind kind, double value = 0) { return {0, kind, value}; }
    bool isConstant() const { return kind != Kind::none; }
};

// jq's own narrowing of a divisor (src/builtin.c, dtoi).
double truncatedToInteger(double n) {
    constexpr double lowest = double(std::numeric_limits<intmax_t>::min());
    if (n < lowest)
        return lowest;
    if (-n < lowest)
        return -lowest;
    return std::trunc(n);
}

// The constant jq folds `a op b` into, as its binop_* functions compute it, or none when it does
// not fold it: an operand is not a constant, the operator is an update, or the result is an error.
// `op` is one of + - * / %, `c` for a comparison and `=` for an update.
std::optional<Operand> folded(const Operand& a, char op, const Operand& b) {
    using K = Operand::Kind;
    if (!a.isConstant() || !b.isConstant())
        return std::nullopt;
    const bool numbers = a.kind == K::number && b.kind == K::number;
    switch (op) {
    case '+':
        if (a.kind == K::null)
            return b;
        if (b.kind == K::null)
            return a;
        if (numbers)
            return Operand::constant(K::number, a.value + b.value);
        if (a.kind == b.kind && (a.kind == K::string || a.kind == K::array || a.kind == K::object))
            return a;
        return std::nullopt;
    case '-':
        if (numbers)
            return Operand::constant(K::number, a.value - b.value);
        if (a.kind == K::array && b.kind == K::array)
            return a;
        return std::nullopt;
    case '*':
        if (numbers)
            return Operand::constant(K::number, a.value * b.value);
        if (a.kind == K::object && b.kind == K::object)
            return a;
        // A string repeated; a count below one gives null, which is left unfolded here.
        if ((a.kind == K::string && b.kind == K::number && b.value >= 1) ||
            (a.kind == K::number && b.kind == K::string && a.value >= 1))
            return Operand::constant(K::string);
        return std::nullopt;
    case '/':
        if (numbers && b.value != 0)
            return Operand::constant(K::number, a.value / b.value);
        if (a.kind == K::string && b.kind == K::string)
            return Operand::constant(K::array);
        return std::nullopt;
    case '%':
        if (numbers && !std::isnan(a.value) && !std::isnan(b.value) && truncatedToInteger(b.value) != 0)
            return Operand::constant(K::number,
                                     std::fmod(truncatedToInteger(a.value), truncatedToInteger(b.value)));
        return std::nullopt;
    case 'c':
        return Operand::constant(K::boolean);
    default:
        return std::nullopt;
    }
}

// `a op b` as jq builds it: folded, or a node of its own whose operands are closures.
Operand applied(const Operand& a, char op, const Operand& b) {
    if (std::optional<Operand> constant = folded(a, op, b))
        return *constant;
    return {1 + std::max(a.depth, b.depth), Operand::Kind::none, 0};
}

// One bracket (or `if … end`, or string) of a filter text, as jq's parser builds it. jq gives
// each binary arithmetic operator, comparison and update a node of its own whose operands are
// closures: its compiler recurses once per level of such nodes, and only through them (`,`, `|`,
// `//`, `and`, `or`, a negation, a keyword are laid out flat). An expression's operators are
// applied left to right within their precedence (`* / %`, then `+ -`, then a comparison or
// update), each to the operand so far and the next; a bracket, a string's interpolations or a
// conditional is as deep as its deepest expression. A string is a chain of `+` over its pieces
// (jq's lexer makes a piece of each run of text, of escapes and each interpolation), folded up
// to its first interpolation.
struct Nesting {
    enum class Kind { bracket, conditional, string };
    Kind kind = Kind::bracket;
    // The bracket's opening character (for a bracket), and whether it follows an operand (`f(…)`,
    // `.[…]`, `@base64 "…"`): then it is a part of that operand, never a constant of its own.
    char opening = 0;
    bool follows = false;

    qint64 deepest = 0;
    std::optional<Operand> operand;
    std::optional<Operand> product;
    char productOperator = 0;
    std::optional<Operand> sum;
    char sumOperator = 0;
    std::optional<Operand> comparison;
    char comparisonOperator = 0;
    bool negated = false;
    // The expressions ended so far (by a separator), whether all were constants and the
    // separators only commas, and the last ended expression.
    int expressions = 0;
    bool allConstant = true;
    bool onlyCommas = true;
    // A string's pieces from its first interpolation on, the deepest interpolation, and the kind
    // of piece being read (0 none, 't' text, 'e' escapes).
    qint64 pieces = 0;
    qint64 deepestInterpolation = 0;
    char piece = 0;

    void take(Operand next, bool follows) {
        if (follows && operand) {
            operand->depth = std::max(operand->depth, next.depth);
            operand->kind = Operand::Kind::none;
            return;
        }
        if (std::exchange(negated, false))
            next.kind = Operand::Kind::none;
        operand = next;
    }
    // The operand so far stops being a constant (a postfix such as `?`).
    void spoilOperand() {
        if (operand)
            operand->kind = Operand::Kind::none;
    }
    void endProduct() {
        if (operand)
            product = product ? applied(*product, productOperator, *operand) : *operand;
        operand.reset();
    }
    void endSum() {
        endProduct();
        if (product)
            sum = sum ? applied(*sum, sumOperator, *product) : *product;
        product.reset();
    }
    void binary(char op) {
        if (op == '*' || op == '/' || op == '%') {
            endProduct();
            if (!product)
                product = Operand{};
            productOperator = op;
        } else if (op == '+' || op == '-') {
            endSum();
            if (!sum)
                sum = Operand{};
            sumOperator = op;
        } else {
            endSum();
            comparison =
                sum ? (comparison ? applied(*comparison, comparisonOperator, *sum) : *sum) : Operand{};
            sum.reset();
            comparisonOperator = op;
        }
    }
    // Ends the expression; nothing when it was empty.
    std::optional<Operand> endExpression() {
        endSum();
        std::optional<Operand> whole = sum;
        if (comparison)
            whole = applied(*comparison, comparisonOperator, sum.value_or(Operand{}));
        sum.reset();
        comparison.reset();
        negated = false;
        if (whole)
            deepest = std::max(deepest, whole->depth);
        return whole;
    }
    void separate(char separator) {
        const std::optional<Operand> ended = endExpression();
        ++expressions;
        allConstant = allConstant && ended && ended->isConstant();
        onlyCommas = onlyCommas && separator == ',';
    }
    // What the whole bracket, conditional or string stands for as an operand.
    Operand result() {
        using K = Operand::Kind;
        if (kind == Kind::string)
            return pieces == 0 ? Operand::constant(K::string)
                               : Operand{pieces + deepestInterpolation, K::none, 0};
        const std::optional<Operand> last = endExpression();
        Operand whole{deepest, K::none, 0};
        if (kind != Kind::bracket || follows)
            return whole;
        const bool empty = expressions == 0 && !last;
        if (opening == '(' && expressions == 0 && last && last->isConstant())
            return *last;
        if (opening == '[' && (empty || (onlyCommas && allConstant && last && last->isConstant())))
            return Operand::constant(K::array);
        if (opening == '{' && empty)
            return Operand::constant(K::object);
        return whole;
    }
    // A piece of a string's text, of kind `kind`.
    void stringPiece(char kind) {
        if (piece != kind && pieces > 0)
            ++pieces;
        piece = kind;
    }
};

} // namespace

qint64 RunMemory::chainedOperators(const char* text) {
    // Read as jq's lexer reads it: string literals hold no operators, except in their
    // interpolations, and neither do comments, which run to the end of their line (a backslash
    // carries one on to the next), nor number literals (the sign of `1e-5`). A `-` after an
    // operand subtracts; one anywhere else negates what follows. What counts is the deepest
    // nesting of operator nodes that jq compiles (Nesting), not how many operators the text
    // holds: a list of a hundred thousand sums is as shallow as one, and so is a chain of
    // constants, which jq folds as it parses.
    std::vector<Nesting> open(1);
    // Whether the last token ended an operand (a literal, a name, a closing bracket…).
    bool afterOperand = false;
    const auto operand = [&](Operand value) {
        open.back().take(value, afterOperand);
        afterOperand = true;
    };
    const auto push = [&](Nesting::Kind kind, char opening) {
        Nesting nesting;
        nesting.kind = kind;
        nesting.opening = opening;
        nesting.follows = afterOperand;
        open.push_back(nesting);
        afterOperand = false;
    };
    const auto close = [&] {
        if (open.size() == 1) {
            open.back().separate(')');
            afterOperand = true;
            return;
        }
        const bool follows = open.back().follows;
        const Operand whole = open.back().result();
        open.pop_back();
        if (open.back().kind == Nesting::Kind::string) {
            // The end of an interpolation, after which its string goes on.
            open.back().deepestInterpolation = std::max(open.back().deepestInterpolation, whole.depth);
            return;
        }
        afterOperand = follows;
        operand(whole);
    };
    const auto binary = [&](char op) {
        open.back().binary(op);
        afterOperand = false;
    };
    const auto separate = [&](char separator) {
        open.back().separate(separator);
        afterOperand = false;
    };
    for (const char* c = text; *c; ++c) {
        if (open.back().kind == Nesting::Kind::string) {
            Nesting& string = open.back();
            if (*c == '"') {
                close();
            } else if (*c == '\\' && c[1] == '(') {
                ++string.pieces;
                string.piece = 0;
                ++c;
                afterOperand = false;
                push(Nesting::Kind::bracket, '(');
            } else if (*c == '\\') {
                string.stringPiece('e');
                if (c[1])
                    ++c;
            } else {
                string.stringPiece('t');
            }
            continue;
        }
        if (isDigit(*c) || (*c == '.' && isDigit(c[1]))) {
            const char* start = c;
            while (isDigit(c[1]))
                ++c;
            if (*c != '.' && c[1] == '.')
                ++c;
            while (isDigit(c[1]))
                ++c;
            if ((c[1] == 'e' || c[1] == 'E') &&
                (isDigit(c[2]) || ((c[2] == '+' || c[2] == '-') && isDigit(c[3])))) {
                c += c[2] == '+' || c[2] == '-' ? 2 : 1;
                while (isDigit(c[1]))
                    ++c;
            }
            const std::string literal(start, size_t(c - start + 1));
            operand(Operand::constant(Operand::Kind::number, std::strtod(literal.c_str(), nullptr)));
            continue;
        }
        if (isIdentifierStart(*c)) {
            const char* start = c;
            while (isIdentifierChar(c[1]) || (c[1] == ':' && c[2] == ':' && isIdentifierStart(c[3])))
                c += c[1] == ':' ? 2 : 1;
            const std::string_view word(start, size_t(c - start + 1));
            if (word == "if") {
                push(Nesting::Kind::conditional, 0);
            } else if (word == "end" && open.back().kind == Nesting::Kind::conditional) {
                close();
            } else if (isOneOf(word, {"then", "elif", "else", "and", "or", "reduce", "foreach", "try",
                                      "catch", "label", "def", "import", "include", "as", "end"})) {
                separate('k');
            } else if (word == "null") {
                operand(Operand::constant(Operand::Kind::null));
            } else if (word == "true" || word == "false") {
                operand(Operand::constant(Operand::Kind::boolean));
            } else {
                operand({});
            }
            continue;
        }
        switch (*c) {
        case ' ':
        case '\t':
        case '\r':
        case '\n':
            break;
        case '"':
            push(Nesting::Kind::string, '"');
            break;
        case '#':
            for (++c; *c && *c != '\n'; ++c) {
                if (*c == '\\' && (c[1] == '\\' || c[1] == '\n' || (c[1] == '\r' && c[2] == '\n')))
                    c += c[1] == '\r' ? 2 : 1;
            }
            if (!*c)
                --c;
            break;
        case '(':
        case '[':
        case '{':
            push(Nesting::Kind::bracket, *c);
            break;
        case ')':
        case ']':
        case '}':
            close();
            break;
        case '.':
        case '$':
        case '@':
            // A name after `.`, `$` or `@` is read with it; `..` and `.` alone are operands.
            while (isIdentifierChar(c[1]))
                ++c;
            operand({});
            break;
        case '?':
            // `?//` parts destructuring alternatives; a `?` alone ends a postfix try.
            if (c[1] == '/' && c[2] == '/') {
                c += 2;
                separate('?');
            } else {
                open.back().spoilOperand();
                afterOperand = true;
            }
            break;
        case '-':
            if (!afterOperand) { // a negation
                open.back().negated = true;
                break;
            }
            [[fallthrough]];
        case '+':
        case '*':
        case '%':
            // An update such as `+=` nests as a comparison does, and is never folded.
            if (c[1] == '=') {
                ++c;
                binary('=');
            } else {
                binary(*c);
            }
            break;
        case '/':
            if (c[1] == '/') {
                c += c[2] == '=' ? 2 : 1;
                if (*c == '=')
                    binary('=');
                else
                    separate('/');
            } else if (c[1] == '=') {
                ++c;
                binary('=');
            } else {
                binary('/');
            }
            break;
        case '=':
            // `==` compares, `=` alone assigns.
            if (c[1] == '=') {
                ++c;
                binary('c');
            } else {
                binary('=');
            }
            break;
        case '<':
        case '>':
        case '!':
            if (c[1] == '=')
                ++c;
            binary('c');
            break;
        case '|':
            if (c[1] == '=') {
                ++c;
                binary('=');
            } else {
                separate('|');
            }
            break;
        default:
            // `,`, `;`, `:` and the rest part expressions.
            separate(*c);
            break;
        }
    }
    while (open.size() > 1)
        close();
    open.back().endExpression();
    return open.back().deepest;
}

std::optional<QString> RunMemory::refuseModuleText(const char* text) {
    const qint64 operators = chainedOperators(text);
    if (m_compiling) {
        m_compiledOperators += operators;
        if (m_compiledOperators <= kMostCompiledOperators)
            return std::nullopt;
        if (!m_moduleRefusal)
            m_moduleRefusal =
                QStringLiteral("the filter and the modules it reads are too long to compile: they "
                               "nest operators (+ - * / % and comparisons) %1 levels deep, and "
                               "Kestrum compiles at most %2")
                    .arg(m_compiledOperators)
                    .arg(kMostCompiledOperators);
        return m_moduleRefusal;
    }
    // A module read by a run (modulemeta) is parsed on the run's own thread: it may take the
    // stack that thread has left, with the compile's measure per operator and a reserve.
    pthread_attr_t attributes;
    void* stackLow = nullptr;
    size_t stackSize = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return std::nullopt;
    pthread_attr_getstack(&attributes, &stackLow, &stackSize);
    pthread_attr_destroy(&attributes);
    const char here = 0;
    const qint64 left = qint64(&here - static_cast<const char*>(stackLow)) - qint64(kRunTimeStackReserve);
    const qint64 most = std::max<qint64>(left, 0) / qint64(kCompileStackPerOperator);
    if (operators <= most)
        return std::nullopt;
    if (!m_moduleRefusal)
        m_moduleRefusal =
            QStringLiteral("a module the filter reads is too long for the stack of its run: it nests "
                           "operators (+ - * / % and comparisons) %1 levels deep, and the run has "
                           "room for %2")
                .arg(operators)
                .arg(most);
    requestHalt(Stop::moduleTooLong);
    return m_moduleRefusal;
}

QString RunMemory::tooManyOperatorsMessage(qint64 operators) {
    return QStringLiteral("jq: error: the filter is too long to compile: it nests operators (+ - * / % "
                          "and comparisons) %1 levels deep, and Kestrum compiles at most %2")
        .arg(operators)
        .arg(kMostCompiledOperators);
}

jv RunMemory::next() {
    if (setjmp(m_jump) != 0) {
        m_landing = Landing::none;
        return jv_invalid();
    }
    m_landing = Landing::next;
    const jv result = jq_next(m_jq);
    m_landing = Landing::none;
    return result;
}

void RunMemory::addOutsideBytes(qint64 bytes) {
    counted(bytes);
}

void RunMemory::beginDocuments() {
    m_buildingDocuments = true;
    m_documentMode = true;
    t_documents = this;
}

void RunMemory::endDocuments() {
    flushDocumentBytes();
    t_documents = nullptr;
    m_documentMode = false;
    m_buildingDocuments = false;
}

void RunMemory::countDocuments(qint64 bytes) {
    t_documentsPending += bytes;
    flushDocumentBytes();
}

void RunMemory::documentsChanged(qint64 delta) {
    t_documentsPending += delta;
    if (t_documentsPending >= kShareStep || t_documentsPending <= -kShareStep)
        flushDocumentBytes();
}

void RunMemory::flushDocumentBytes() {
    const qint64 pending = std::exchange(t_documentsPending, 0);
    if (pending == 0)
        return;
    m_documentBytes.fetch_add(pending, std::memory_order_relaxed);
    const qint64 inUse = g_inUse.fetch_add(pending, std::memory_order_relaxed) + pending;
    for (qint64 peak = g_peakInUse.load(std::memory_order_relaxed);
         inUse > peak && !g_peakInUse.compare_exchange_weak(peak, inUse, std::memory_order_relaxed);)
        ;
    if (pending < 0 || inUse <= m_budget ||
        waitUntil([this] { return g_inUse.load(std::memory_order_relaxed) <= m_budget; }))
        return;
    // Values being built are refused (their readers stop); a number's text made while jq runs
    // stops the run at its next step.
    if (m_buildingDocuments)
        m_documentsRefused.store(true, std::memory_order_relaxed);
    else if (t_run == this)
        requestHalt(Stop::overBudget);
}

bool RunMemory::swapDocumentMode(bool on) {
    return std::exchange(m_documentMode, on);
}

RunMemory* RunMemory::documentBuilder() {
    return t_documents;
}

void RunMemory::refuseDocumentsHere() {
    if (RunMemory* run = t_documents)
        run->m_documentsRefused.store(true, std::memory_order_relaxed);
}

bool RunMemory::refusesDocumentsHere() {
    if (const RunMemory* run = t_documents)
        return run->documentsRefused();
    // A run that reads its documents one at a time builds them as its own memory: once it is
    // stopped (for the budget, or cancelled) the document being read is not finished.
    const RunMemory* run = t_run;
    return run && run->stop() != Stop::none;
}

QString RunMemory::documentsTooLargeMessage() {
    return QStringLiteral("jq: error: the input's values need more memory than Kestrum allows for runs (%1 "
                          "MB), so the filter was not run")
        .arg(budget() >> 20);
}

DocumentBuildScope::DocumentBuildScope(RunMemory* run) : m_run(run), m_outer(t_documents) {
    if (m_run)
        t_documents = m_run;
}

DocumentBuildScope::~DocumentBuildScope() {
    if (!m_run)
        return;
    m_run->flushDocumentBytes();
    t_documents = m_outer;
}

MemoryCharge::MemoryCharge()
    : m_documents(RunMemory::documentBuilder()), m_run(m_documents ? nullptr : RunMemory::current()) {}

void MemoryCharge::change(qint64 bytes) {
    const qint64 delta = bytes - m_bytes;
    m_bytes = bytes;
    if (m_documents) {
        m_documents->countDocuments(delta);
    } else if (m_run && !m_run->isPaused()) {
        m_run->addOutsideBytes(delta);
    }
}

bool MemoryCharge::fits(qint64 bytes) const {
    const RunMemory* run = m_documents ? m_documents : m_run;
    return !run || bytes <= run->room();
}

qint64 RunMemory::room() const {
    return std::max<qint64>(m_budget - total(), 0);
}

qint64 RunMemory::defaultBudget() {
    return physicalMemory() / 4;
}

qint64 RunMemory::budget() {
    const qint64 set = g_budgetOverride.load(std::memory_order_relaxed);
    return set > 0 ? set : configuredBudget();
}

void RunMemory::setBudget(qint64 bytes) {
    g_budgetOverride.store(std::max<qint64>(bytes, 0), std::memory_order_relaxed);
}

qint64 RunMemory::bytesInUse() {
    return g_inUse.load(std::memory_order_relaxed);
}

void RunMemory::countSubprocessBytes(qint64 delta) {
    g_inUse.fetch_add(delta, std::memory_order_relaxed);
}

qint64 RunMemory::peakBytesInUse() {
    return g_peakInUse.load(std::memory_order_relaxed);
}

void RunMemory::resetPeakBytesInUse() {
    g_peakInUse.store(g_inUse.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

QString RunMemory::tooDeepMessage() {
    return QStringLiteral("jq: error: the filter recursed deeper than jq's stack can grow (%1 MB), so it was "
                          "stopped")
        .arg(stackLimit() >> 20);
}

qint64 RunMemory::stackLimit() {
    const qint64 set = g_stackLimitOverride.load(std::memory_order_relaxed);
    if (set > 0)
        return set;
    // A lower ceiling from the environment, as for the budget: a check of the deep-recursion
    // stop need not grow jq's stack to a gigabyte.
    static const qint64 configured = [] {
        bool ok = false;
        const qint64 megabytes = qEnvironmentVariable("KESTRUM_RUN_STACK_MB").toLongLong(&ok);
        return ok && megabytes > 0 && (megabytes << 20) < kStackLimit ? megabytes << 20 : kStackLimit;
    }();
    return configured;
}

void RunMemory::setStackLimit(qint64 bytes) {
    g_stackLimitOverride.store(std::max<qint64>(bytes, 0), std::memory_order_relaxed);
}

QString RunMemory::overBudgetMessage() {
    return QStringLiteral("jq: error: the filter needed more memory than Kestrum allows for runs (%1 MB), "
                          "so it was stopped")
        .arg(budget() >> 20);
}

void RunMemory::interrupt(pthread_t thread) {
    pthread_kill(thread, interruptSignal());
}

RunMemory* RunMemory::current() {
    return t_run;
}

qint64 RunMemory::total() const {
    return g_inUse.load(std::memory_order_relaxed) + m_local;
}

const void* RunMemory::stackBlock() const {
    if (!m_knowsState)
        return nullptr;
    const JQStateHead* head = headOf(m_jq);
    if (!head->stack.end)
        return nullptr;
    return head->stack.end - (size_t(-head->stack.bound) + kStackAlignment);
}

bool RunMemory::isStack(const void* block) const {
    return block && block == stackBlock();
}

void RunMemory::beforeGrowth(size_t bytes, Site site, size_t newSize) {
    // The input's values are counted as they are made, and refused by their readers.
    if (m_documentMode)
        return;
    const qint64 growth = qint64(std::min<size_t>(bytes, size_t(1) << 62));
    if (m_landing == Landing::compile) {
        if (m_callbackDepth > 0)
            return;
        if (m_cancelled.load(std::memory_order_relaxed))
            cutOff(Stop::cancelled);
        // Its own share only: a compile is not cut off for what other runs hold (their runs
        // stop them; this run stops at its first step when the budget is still taken).
        if (m_shared + m_local + growth > m_budget)
            cutOff(Stop::overBudget);
        return;
    }
    if (site == Site::stack && qint64(std::min<size_t>(newSize, size_t(1) << 62)) > m_stackLimit)
        end(Stop::tooDeep);
    else if (!waitForRoom(growth))
        end(Stop::overBudget);
}

void RunMemory::cutOffOrGoOn() {
    if (m_landing == Landing::compile && m_callbackDepth == 0)
        cutOff(Stop::overBudget);
    if (mayCutOff())
        cutOff(Stop::overBudget);
}

void RunMemory::counted(qint64 delta) {
    m_local += delta;
    if (m_local >= kShareStep || m_local <= -kShareStep) {
        const qint64 inUse = g_inUse.fetch_add(m_local, std::memory_order_relaxed) + m_local;
        m_shared += m_local;
        m_local = 0;
        for (qint64 peak = g_peakInUse.load(std::memory_order_relaxed);
             inUse > peak && !g_peakInUse.compare_exchange_weak(peak, inUse, std::memory_order_relaxed);)
            ;
    }
    if (delta <= 0)
        return;
    m_peak = std::max(m_peak, m_shared + m_local);
    // A compile is ended before its allocations, never halted.
    if (m_landing == Landing::compile)
        return;
    if (m_cancelled.load(std::memory_order_relaxed))
        requestHalt(Stop::cancelled);
    else if (!waitForRoom(1))
        requestHalt(Stop::overBudget);
}

void RunMemory::took(void* block) {
    if (!block)
        return;
    if (m_documentMode) {
        documentsChanged(qint64(blockSize(block)));
        return;
    }
    if (m_paused)
        return;
    if (follow(block))
        counted(qint64(blockSize(block)));
}

void RunMemory::gives(void* block) {
    if (!block)
        return;
    if (unfollow(block))
        counted(-qint64(blockSize(block)));
    else if (m_documentMode)
        documentsChanged(-qint64(blockSize(block)));
}

size_t RunMemory::slotOf(const void* block) const {
    // Fibonacci hashing of the address without its alignment bits.
    const uint64_t hash = (uint64_t(reinterpret_cast<uintptr_t>(block)) >> 4) * 0x9E3779B97F4A7C15ull;
    return size_t(hash >> 32) & (m_followedSlots - 1);
}

bool RunMemory::follow(void* block) {
    if ((m_followedCount + 1) * 16 > m_followedSlots * kFollowedLoad)
        growFollowed();
    const size_t mask = m_followedSlots - 1;
    for (size_t slot = slotOf(block);; slot = (slot + 1) & mask) {
        if (m_followed[slot] == block)
            return false;
        if (!m_followed[slot]) {
            m_followed[slot] = block;
            ++m_followedCount;
            return true;
        }
    }
}

bool RunMemory::unfollow(void* block) {
    if (m_followedCount == 0)
        return false;
    const size_t mask = m_followedSlots - 1;
    size_t slot = slotOf(block);
    while (m_followed[slot] != block) {
        if (!m_followed[slot])
            return false;
        slot = (slot + 1) & mask;
    }
    // Linear probing: the blocks after the emptied slot that hash at or before it move up.
    for (size_t next = (slot + 1) & mask; m_followed[next]; next = (next + 1) & mask) {
        const size_t home = slotOf(m_followed[next]);
        const bool staysBehind = slot < next ? (home > slot && home <= next) : (home > slot || home <= next);
        if (!staysBehind) {
            m_followed[slot] = m_followed[next];
            slot = next;
        }
    }
    m_followed[slot] = nullptr;
    --m_followedCount;
    return true;
}

void RunMemory::growFollowed() {
    const size_t slotCount = m_followedSlots ? 2 * m_followedSlots : kFirstFollowedSlots;
    void** const old = m_followed;
    const size_t oldSlots = m_followedSlots;
    m_followed = static_cast<void**>(calloc(slotCount, sizeof(void*)));
    if (!m_followed) {
        // jq would abort for want of a few bytes too.
        std::fputs("kestrum: out of memory\n", stderr);
        std::abort();
    }
    m_followedSlots = slotCount;
    m_followedCount = 0;
    for (size_t slot = 0; slot < oldSlots; ++slot) {
        if (void* block = old[slot]) {
            size_t empty = slotOf(block);
            while (m_followed[empty])
                empty = (empty + 1) & (slotCount - 1);
            m_followed[empty] = block;
            ++m_followedCount;
        }
    }
    const qint64 oldBytes = qint64(blockSize(old));
    __real_free(old);
    // The set is the run's memory too.
    counted(qint64(blockSize(m_followed)) - oldBytes);
}

void RunMemory::freeFollowed() {
    for (size_t slot = 0; slot < m_followedSlots && !m_leavesBlocksToExit; ++slot) {
        if (void* block = m_followed[slot]) {
            counted(-qint64(blockSize(block)));
            __real_free(block);
        }
    }
    counted(-qint64(blockSize(m_followed)));
    __real_free(m_followed);
    m_followed = nullptr;
    m_followedSlots = 0;
    m_followedCount = 0;
}

void RunMemory::onSignal() {
    if (m_landing == Landing::next && m_cancelled.load(std::memory_order_relaxed))
        requestHalt(Stop::cancelled);
}

// Runs on the run's thread, from an allocation or from the signal handler; both may meet, so
// the first one in wins and the other returns.
void RunMemory::requestHalt(Stop reason) {
    markStopped();
    if (m_halting.exchange(true))
        return;
    m_stop.store(reason, std::memory_order_relaxed);
    // jq halting itself right now (halt, halt_error) ends the step just the same; without a
    // state (before it is made, or while it is torn down) the run's own checks see the stop.
    if (!m_jq || m_jqHalting || jq_halted(m_jq))
        return;
    __real_jq_halt(m_jq, jv_invalid(), jv_invalid());
}

bool RunMemory::mayCutOff() const {
    if (m_landing != Landing::next || m_callbackDepth > 0 || !m_knowsState)
        return false;
    const JQStateHead* head = headOf(m_jq);
    return jv_get_kind(head->error) == JV_KIND_NULL && jv_get_kind(head->path) == JV_KIND_NULL &&
           jv_get_kind(head->valueAtPath) == JV_KIND_NULL;
}

void RunMemory::end(Stop reason) {
    if (mayCutOff())
        cutOff(reason);
    // The allocation goes ahead and is counted; jq ends the step at its next instruction.
    requestHalt(reason);
}

void RunMemory::cutOff(Stop reason) {
    markStopped();
    m_cutOff = true;
    m_halting.store(true);
    m_stop.store(reason, std::memory_order_relaxed);
    std::longjmp(m_jump, 1);
}

extern "C" jv __real_jv_load_file(const char* path, int raw);

namespace {

// `text` (consumed) with every `from` in it replaced by `to`.
jv replacedIn(jv text, const QByteArray& from, const char* to) {
    // Never cut off while the bytes are held.
    const RunCallbackScope callback;
    QByteArray bytes(jv_string_value(text), jv_string_length_bytes(jv_copy(text)));
    jv_free(text);
    bytes.replace(from, to);
    return jv_string_sized(bytes.constData(), int(bytes.size()));
}

// jq's jv_load_file of `path`, which jq opens whatever it is: a FIFO would hold the run, and
// the pool thread waiting for it, until some writer came (a cancel cannot end an open), and a
// device such as /dev/zero would never end. As ~/.jq, only a regular file is read, through the
// descriptor checked here, so that it cannot be swapped for something else meanwhile; a folder
// and a path that cannot be opened get jq's own answer. A compile may be cut off inside jq's
// read: the descriptor is then closed with the run's thread (RunMemory::holdFile), and nothing
// here has a destructor for the jump to pass over.
jv loadRegularFile(const char* path, int raw) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    const bool opened = fd >= 0 && ::fstat(fd, &info) == 0;
    if (!opened || !S_ISREG(info.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        if (opened && !S_ISDIR(info.st_mode))
            return jv_invalid_with_msg(jv_string_fmt("Could not open %s: not a regular file", path));
        return __real_jv_load_file(path, raw);
    }
    RunMemory* const run = RunMemory::current();
    if (run)
        run->holdFile(fd);
    // Opened anew through the descriptor, it is the same file; jq's messages name the path.
    char reopened[40];
    std::snprintf(reopened, sizeof reopened, "/proc/self/fd/%d", fd);
    jv data = __real_jv_load_file(reopened, raw);
    if (run)
        run->holdFile(-1);
    ::close(fd);
    if (jv_is_valid(data) || !jv_invalid_has_msg(jv_copy(data)))
        return data;
    jv message = jv_invalid_get_msg(data);
    if (jv_get_kind(message) != JV_KIND_STRING)
        return jv_invalid_with_msg(message);
    return jv_invalid_with_msg(replacedIn(message, reopened, path));
}

} // namespace

// The wraps of libjq's allocator (its own versions abort the process when malloc fails), and of
// strdup and free, which libjq also calls directly.
extern "C" {
void* __real_jv_mem_alloc(size_t size);
void* __real_jv_mem_alloc_unguarded(size_t size);
void* __real_jv_mem_calloc(size_t count, size_t size);
void* __real_jv_mem_realloc(void* block, size_t size);
char* __real_strdup(const char* text);

// A block made or freed by a thread that builds a run's input values beside the run's own.
static void documentBlock(const void* block, int sign) {
    if (RunMemory* documents = t_documents)
        documents->documentsChanged(sign * qint64(blockSize(const_cast<void*>(block))));
}

void* __wrap_jv_mem_alloc(size_t size) {
    RunMemory* run = t_run;
    if (!run) {
        void* block = __real_jv_mem_alloc(size);
        documentBlock(block, 1);
        return block;
    }
    run->beforeGrowth(size, RunMemory::Site::fresh);
    void* block = malloc(size);
    if (!block) {
        run->cutOffOrGoOn();
        return __real_jv_mem_alloc(size);
    }
    run->took(block);
    return block;
}

void* __wrap_jv_mem_alloc_unguarded(size_t size) {
    RunMemory* run = t_run;
    if (!run) {
        void* block = __real_jv_mem_alloc_unguarded(size);
        documentBlock(block, 1);
        return block;
    }
    run->beforeGrowth(size, RunMemory::Site::fresh);
    void* block = malloc(size);
    run->took(block);
    return block;
}

void* __wrap_jv_mem_calloc(size_t count, size_t size) {
    RunMemory* run = t_run;
    size_t bytes = 0;
    if (!run || __builtin_mul_overflow(count, size, &bytes)) {
        void* block = __real_jv_mem_calloc(count, size);
        if (!run)
            documentBlock(block, 1);
        return block;
    }
    run->beforeGrowth(bytes, RunMemory::Site::fresh);
    void* block = calloc(count, size);
    if (!block) {
        run->cutOffOrGoOn();
        return __real_jv_mem_calloc(count, size);
    }
    run->took(block);
    return block;
}

void* __wrap_jv_mem_realloc(void* block, size_t size) {
    RunMemory* run = t_run;
    if (!run) {
        documentBlock(block, -1);
        void* moved = __real_jv_mem_realloc(block, size);
        documentBlock(moved, 1);
        return moved;
    }
    const RunMemory::Site site = run->isStack(block) ? RunMemory::Site::stack : RunMemory::Site::regrowth;
    const size_t before = blockSize(block);
    if (size > before || site == RunMemory::Site::stack)
        run->beforeGrowth(size > before ? size - before : 0, site, size);
    // The block leaves the count as it is, and what it becomes comes in.
    run->gives(block);
    void* moved = realloc(block, size);
    if (!moved && size != 0) {
        run->took(block);
        run->cutOffOrGoOn();
        return __real_jv_mem_realloc(block, size);
    }
    run->took(moved);
    return moved;
}

// jv_mem_free, jq's execution stack (dropped at every jq_start) and the scratch buffers of
// builtins such as @uri, @base64d and strftime; decNumber's scratch and jq's per-thread number
// state, made by plain malloc, come here too, and only a block that was counted is subtracted.
void __wrap_free(void* block) {
    if (RunMemory* run = t_run)
        run->gives(block);
    else
        documentBlock(block, -1);
    __real_free(block);
}

// jv_mem_strdup and the names of jq's compiled symbols.
char* __wrap_strdup(const char* text) {
    RunMemory* run = t_run;
    if (!run) {
        char* copy = __real_strdup(text);
        documentBlock(copy, 1);
        return copy;
    }
    run->beforeGrowth(strlen(text) + 1, RunMemory::Site::fresh);
    char* copy = __real_strdup(text);
    if (!copy) {
        // jv_mem_strdup aborts on it as it would have.
        run->cutOffOrGoOn();
        return nullptr;
    }
    run->took(copy);
    return copy;
}

// The text of a number read from JSON, made the first time it is printed and kept in the number
// itself, which may be a document that outlives the run (in the document cache): it is the
// number's memory, never freed with the run, and counted with the input's values when the run
// holds them.
const char* __real_jv_number_get_literal(jv number);

const char* __wrap_jv_number_get_literal(jv number) {
    RunMemory* run = t_run;
    if (!run || run->isPaused())
        return __real_jv_number_get_literal(number);
    // A stopped run's output is never shown: from its stop on no more texts are made for its
    // numbers (our dump of one large value would otherwise make them all before jq's next step).
    if (run->stop() != RunMemory::Stop::none && jv_number_has_literal(number))
        return "0";
    if (!run->keepsDocuments()) {
        run->pause();
        const char* text = __real_jv_number_get_literal(number);
        run->resume();
        return text;
    }
    const bool wasDocuments = run->swapDocumentMode(true);
    const char* text = __real_jv_number_get_literal(number);
    run->swapDocumentMode(wasDocuments);
    return text;
}

// Every file jq reads for a program: ~/.jq, each module and data file an import or include
// loads, and the modules modulemeta reads.
jv __wrap_jv_load_file(const char* path, int raw) {
    jv data = loadRegularFile(path, raw);
    // A module's text is counted with the filter's operators, so that no text takes more stack
    // than the compile or run has.
    RunMemory* run = t_run;
    if (!run || !raw || jv_get_kind(data) != JV_KIND_STRING)
        return data;
    const RunCallbackScope callback;
    const std::optional<QString> refusal = run->refuseModuleText(jv_string_value(data));
    if (!refusal)
        return data;
    jv_free(data);
    return jv_invalid_with_msg(jv_string(refusal->toUtf8().constData()));
}

// jq's own halt and halt_error; a stop may have halted jq a moment before.
void __wrap_jq_halt(jq_state* jq, jv exitCode, jv message) {
    RunMemory* run = t_run;
    if (!run) {
        __real_jq_halt(jq, exitCode, message);
        return;
    }
    run->setJQHalting(true);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (jq_halted(jq)) {
        jv_free(exitCode);
        jv_free(message);
    } else {
        __real_jq_halt(jq, exitCode, message);
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    run->setJQHalting(false);
}
}
