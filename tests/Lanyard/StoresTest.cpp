/*
 * Exercises the stores that keep credential profiles and saved requests as JSON arrays on disk,
 * with an in-memory secret store beside them. Most checks change a store and then build a second
 * one on the same path, so they see what reached the file and not what the first object remembers.
 * Damaged, special or unwritable paths are prepared before the store is built, because the checks
 * compare what it makes of the path with what its first save does there. Log lines go through one
 * list and Qt's process-wide message handler, so one capture may be alive at a time.
 */
#include "Lanyard/CredentialStore.h"
#include "Lanyard/LanyardIdentity.h"
#include "Lanyard/RequestStore.h"
#include "Lanyard/StoreFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QStandardPaths>

#include <functional>
#include <sys/stat.h>

namespace {

// A function-local static, so that the message handler, a plain function that can carry no state,
// reaches the same list as LogCapture.
QStringList& logLines() {
    static QStringList lines;
    return lines;
}

// Collects the log lines written while it lives.
class LogCapture {
public:
    // The list outlives the object, so lines from an earlier capture are dropped first. The
    // displaced handler is kept for the destructor to put back; a nested capture would empty the
    // list of the outer one.
    LogCapture() {
        logLines().clear();
        // The handler takes messages of whatever severity and passes none on to the previous
        // handler. A check for exactly one line therefore also fails on an unrelated Qt warning.
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& message) { logLines().append(message); });
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    const QStringList& lines() const { return logLines(); }

private:
    QtMessageHandler m_previous;
};

// The UUID gives each call a folder of its own, so files set aside in one case can't be counted in
// another.
QString freshFolder() {
    const QString folder =
        testsupport::scratchDir() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(folder);
    return folder;
}

// Gives an empty array both for an empty file and for one that can't be opened, so a caller that
// needs to tell them apart has to test for existence first.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each call makes a new id, so equal names still mean different profiles. Copying the result keeps
// the id, which is how the tests save over an existing entry.
CredentialProfile makeProfile(const QString& name, AuthMethod auth = AuthMethod::none()) {
    return CredentialProfile{QUuid::createUuid(), name, std::move(auth), {}};
}

// Finds the siblings named after the file plus ".unreadable-" and a suffix, and returns bare
// names, not paths. QDir::Files leaves out folders and FIFOs, so the test for those does its own
// listing.
QStringList asideFiles(const QString& path) {
    const QFileInfo info(path);
    return QDir(info.absolutePath())
        .entryList({info.fileName() + QStringLiteral(".unreadable-*")}, QDir::Files);
}

// Array elements without brackets, joined by the tests into whole files. The spacing in "name":
// "a" matters: the duplicate-id test replaces exactly that text.
const char* const profileA =
    R"({"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "name": "a", "auth": {"none": {}}, "headers": []})";
const char* const profileC =
    R"({"id": "7A1B2C3D-0000-4000-8000-0000000000AB", "name": "c", "auth": {"bearerToken": {}}, "headers": []})";

} // namespace

TEST(CredentialStore, StartsEmptyWithoutAFileAndWritesOnFirstSave) {
    // Neither "deep" nor "er" exists yet, so the first save has to create the parent folders too.
    const QString path = freshFolder() + QStringLiteral("/deep/er/profiles.json");
    auto secrets = std::make_shared<InMemorySecretStore>();
    CredentialStore store(path, secrets);
    EXPECT_TRUE(store.profiles().isEmpty());
    EXPECT_FALSE(QFile::exists(path));

    CredentialProfile basic =
        makeProfile(QStringLiteral("basic"), AuthMethod::basic(QStringLiteral("alice")));
    QSignalSpy changed(&store, &CredentialStore::profilesChanged);
    store.save(basic);
    ASSERT_TRUE(store.setSecret(QStringLiteral("hunter2"), SecretKind::password, basic) == std::nullopt);
    // One signal for the save and none for setSecret, as a secret is no part of the list.
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(QFile::exists(path));
    // Qt reports owner bits (0x7000) as well as user, group and other bits. The mask drops the
    // owner bits and leaves 0x0600; a group-readable file would add 0x0040 and fail.
    EXPECT_EQ(QFile::permissions(path) & 0x0FFF, QFileDevice::ReadUser | QFileDevice::WriteUser)
        << "mode 0600";
    const QByteArray file = contents(path);
    EXPECT_TRUE(file.contains("alice"));
    EXPECT_FALSE(file.contains("hunter2")) << "no secret ever enters the file";
    EXPECT_TRUE(file.contains("\n    ")) << "pretty-printed";

    CredentialStore reloaded(path, secrets);
    EXPECT_EQ(reloaded.profiles(), QList{basic});
    EXPECT_EQ(reloaded.secret(SecretKind::password, basic), QStringLiteral("hunter2"));
    EXPECT_TRUE(asideFiles(path).isEmpty());
}

TEST(CredentialStore, SaveReplacesInPlaceAndRemoveClearsSecrets) {
    const QString path = freshFolder() + QStringLiteral("/profiles.json");
    auto secrets = std::make_shared<InMemorySecretStore>();
    CredentialStore store(path, secrets);
    const CredentialProfile a = makeProfile(QStringLiteral("a")), b = makeProfile(QStringLiteral("b"));
    store.save(a);
    store.save(b);
    // The copy keeps the id of a, so saving it replaces the entry at index 0 and b stays at index
    // 1.
    CredentialProfile renamed = a;
    renamed.name = QStringLiteral("renamed");
    store.save(renamed);
    EXPECT_EQ(store.profiles(), (QList{renamed, b}));
    EXPECT_EQ(store.profile(b.id), b);
    EXPECT_EQ(store.profile(QUuid::createUuid()), std::nullopt);

    // Profile b uses no authentication, yet gets a secret of each of the four kinds: removal must
    // clear them whatever the current method is.
    for (SecretKind kind :
         {SecretKind::password, SecretKind::token, SecretKind::apiKey, SecretKind::clientSecret})
        store.setSecret(QStringLiteral("s"), kind, b);
    store.remove(b);
    EXPECT_EQ(store.profiles(), QList{renamed});
    for (SecretKind kind :
         {SecretKind::password, SecretKind::token, SecretKind::apiKey, SecretKind::clientSecret})
        EXPECT_EQ(store.secret(kind, b), std::nullopt);
    EXPECT_EQ(CredentialStore(path, secrets).profiles(), QList{renamed});

    // A profile that is not in the list still has its accounts cleared.
    const CredentialProfile stranger = makeProfile(QStringLiteral("x"));
    // Stored straight under the account name the profile derives, then read back by kind, so both
    // ways must lead to the same account.
    secrets->setSecret(QStringLiteral("left"), stranger.secretAccount(SecretKind::apiKey));
    store.remove(stranger);
    EXPECT_EQ(store.secret(SecretKind::apiKey, stranger), std::nullopt);
    EXPECT_EQ(store.profiles(), QList{renamed});
}

// The credentials window clears the secrets off the main thread itself, so the removal it asks
// for leaves the keyring alone.
TEST(CredentialStore, RemoveCanLeaveTheSecretsToTheCaller) {
    auto secrets = std::make_shared<InMemorySecretStore>();
    CredentialStore store(freshFolder() + QStringLiteral("/profiles.json"), secrets);
    const CredentialProfile profile = makeProfile(QStringLiteral("a"));
    store.save(profile);
    store.setSecret(QStringLiteral("s"), SecretKind::token, profile);
    // The secret can still be read afterwards because its account name comes from the profile
    // passed in, not from a lookup in the list.
    store.remove(profile, false);
    EXPECT_TRUE(store.profiles().isEmpty());
    EXPECT_EQ(store.secret(SecretKind::token, profile), QStringLiteral("s"));
}

TEST(CredentialStore, DuplicateIdsInTheFile) {
    const QString path = freshFolder() + QStringLiteral("/profiles.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The second element is a modified copy of the first: same id, other name. Both are valid, so
    // both are loaded.
    file.write(QByteArray("[") + profileA + "," +
               QByteArray(profileA).replace("\"name\": \"a\"", "\"name\": \"second a\"") + "]");
    file.close();
    CredentialStore store(path, std::make_shared<InMemorySecretStore>());
    ASSERT_EQ(store.profiles().size(), 2);
    const CredentialProfile first = store.profiles()[0];
    EXPECT_EQ(store.profile(first.id)->name, QStringLiteral("a"));
    CredentialProfile changed = first;
    changed.name = QStringLiteral("changed");
    // Saving goes to the first entry with the id, the same one that profile() finds, and leaves
    // the later duplicate alone.
    store.save(changed);
    EXPECT_EQ(store.profiles()[0].name, QStringLiteral("changed"));
    EXPECT_EQ(store.profiles()[1].name, QStringLiteral("second a"));
    // Here first still carries the name "a" while the list says "changed" and "second a". Both
    // entries go, so removal matches by id and takes out duplicates too.
    store.remove(first);
    EXPECT_TRUE(store.profiles().isEmpty());
}

TEST(CredentialStore, DamagedFileIsKeptAsideNotOverwritten) {
    struct Case {
        QByteArray file;
        QStringList names; // what the store reads
    };
    // A wrong top-level type, text that is no JSON, and a bad element between two good ones. The
    // last shows that one bad entry costs neither the entry before it nor the one after.
    const Case cases[] = {
        {R"({"not": "an array"})", {}},
        {"not json at all", {}},
        {QByteArray("[") + profileA + R"(, {"id": "broken"}, )" + profileC + "]", {"a", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const QString path = freshFolder() + QStringLiteral("/profiles.json");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.file);
        file.close();

        CredentialStore store(path, std::make_shared<InMemorySecretStore>());
        QStringList names;
        for (const CredentialProfile& profile : store.profiles())
            names.append(profile.name);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(contents(path), c.file) << "reading never changes the file";

        // Starts after the store has been read, so the single line expected below belongs to the
        // save.
        LogCapture log;
        store.save(makeProfile(QStringLiteral("new")));
        const QStringList aside = asideFiles(path);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(contents(QFileInfo(path).absolutePath() + QLatin1Char('/') + aside[0]), c.file);
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines()[0].contains(aside[0])) << log.lines()[0].toStdString();
        // The new file holds the entries that could be read plus the new one: 0 + 1 for the first
        // two cases, 2 + 1 = 3 for the last.
        EXPECT_EQ(CredentialStore(path, std::make_shared<InMemorySecretStore>()).profiles().size(),
                  c.names.size() + 1);

        // By now the path holds a file the store wrote itself, so there is nothing more to set
        // aside.
        store.save(makeProfile(QStringLiteral("again")));
        EXPECT_EQ(asideFiles(path).size(), 1) << "kept aside once";
    }
}

TEST(RequestStore, AFileThatIsNoRegularFileIsNeverReadAndKeptAside) {
    // Opening a FIFO for reading blocks until a writer comes, and /dev/zero never ends, so a store
    // that simply read the path would hang here.
    const struct {
        const char* what;
        std::function<bool(const QString&)> make;
    } cases[] = {
        {"FIFO",
         [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
        {"link to /dev/zero", [](const QString& path) { return QFile::link("/dev/zero", path); }},
        {"folder", [](const QString& path) { return QDir().mkpath(path); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = freshFolder() + QStringLiteral("/requests.json");
        ASSERT_TRUE(c.make(path));
        RequestStore store(path,
                           std::make_shared<InMemorySecretStore>()); // returns at once, with nothing read
        EXPECT_TRUE(store.requests().isEmpty());

        LogCapture log;
        const SavedRequest request{QUuid::createUuid(), QStringLiteral("r"), {}, {}, {}, std::nullopt};
        store.save(request);
        // QDir::System is needed to list FIFOs and links to devices, and AllEntries to list
        // folders; asideFiles() would miss them.
        const QStringList aside = QFileInfo(path).dir().entryList(
            {QStringLiteral("requests.json.unreadable-*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
        EXPECT_EQ(aside.size(), 1);
        EXPECT_EQ(RequestStore(path, std::make_shared<InMemorySecretStore>()).requests(), QList{request});
    }
    EXPECT_FALSE(QFileInfo("/dev/zero").isFile());
}

TEST(CredentialStore, UnwritableFolderIsLoggedAndTheListKeepsTheChange) {
    // A regular file stands where a folder is needed, so "sub" can't be created under it, not even
    // by root.
    const QString blocker = freshFolder() + QStringLiteral("/a-file");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    CredentialStore store(blocker + QStringLiteral("/sub/profiles.json"),
                          std::make_shared<InMemorySecretStore>());
    LogCapture log;
    store.save(makeProfile(QStringLiteral("kept")));
    // A failed write doesn't undo the change in memory; the log line is what tells of it.
    EXPECT_EQ(store.profiles().size(), 1);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("Lanyard: could not save profiles: ")));
}

TEST(CredentialStore, DefaultFileIsUnderTheApplicationsDataFolder) {
    LanyardIdentity::setBundleIdentifier(QStringLiteral("org.kestrum.Kestrum"));
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    EXPECT_EQ(CredentialStore::defaultFilePath(),
              data + QStringLiteral("/org.kestrum.Kestrum/Lanyard/profiles.json"));
    EXPECT_EQ(RequestStore::defaultFilePath(),
              data + QStringLiteral("/org.kestrum.Kestrum/Lanyard/requests.json"));
    // Without a path the store falls back to the default one. Nothing is saved here, so no file is
    // written to the real data folder.
    RequestStore requests(std::nullopt, std::make_shared<InMemorySecretStore>());
    EXPECT_EQ(requests.filePath(), RequestStore::defaultFilePath());
    // The identifier is shared by the whole process and would otherwise carry over into later
    // tests.
    LanyardIdentity::setBundleIdentifier(QString());
    EXPECT_EQ(RequestStore::defaultFilePath(), data + QStringLiteral("/Lanyard/Lanyard/requests.json"));
}

TEST(RequestStore, SavesReloadsAndKeepsDamagedFilesAside) {
    const QString path = freshFolder() + QStringLiteral("/requests.json");
    RequestStore store(path, std::make_shared<InMemorySecretStore>());
    const SavedRequest first{
        QUuid::createUuid(),
        QStringLiteral("first"),
        QStringLiteral("https://a.example/x"),
        {QueryParam{QUuid::createUuid(), QStringLiteral("q"), QStringLiteral("1"), true}},
        {},
        QUuid::createUuid()};
    const SavedRequest second{QUuid::createUuid(), QStringLiteral("second"), {}, {}, {}, std::nullopt};
    QSignalSpy changed(&store, &RequestStore::requestsChanged);
    store.save(first);
    store.save(second);
    // Equal to the entry already stored, so the signal count stays at 2 and the order stays first,
    // second.
    store.save(first);
    EXPECT_EQ(changed.count(), 2) << "saving an unchanged request changes nothing";
    EXPECT_EQ(RequestStore(path, std::make_shared<InMemorySecretStore>()).requests(), (QList{first, second}));
    store.remove(first);
    EXPECT_EQ(RequestStore(path, std::make_shared<InMemorySecretStore>()).requests(), QList{second});
    EXPECT_EQ(store.request(second.id), second);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The first element loads although it has nothing but a name; the second has text where
    // isEnabled needs a boolean and is dropped. That leaves 1 request, and 2 after the save.
    file.write(R"([{"name": "ok"}, {"headers": [{"isEnabled": "x"}]}])");
    file.close();
    RequestStore damaged(path, std::make_shared<InMemorySecretStore>());
    ASSERT_EQ(damaged.requests().size(), 1);
    LogCapture log;
    damaged.save(second);
    EXPECT_EQ(asideFiles(path).size(), 1);
    EXPECT_EQ(RequestStore(path, std::make_shared<InMemorySecretStore>()).requests().size(), 2);
}

// A store the disk cannot take whole (here the file size limit, which holds even for root, as a
// full disk would) leaves the file it would replace as it was: never a list cut short in its place.
TEST(StoreFile, AWriteThatCannotFinishLeavesTheOldFile) {
    const QString folder = testsupport::testFolder() + "/store-write";
    ASSERT_TRUE(QDir().mkpath(folder));
    StoreFile store(folder + "/requests.json", QStringLiteral("requests"));
    store.write(QJsonArray{QStringLiteral("old")});
    QFile before(store.path());
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray old = before.readAll();
    before.close();
    // The 4096 characters go far past the 64 bytes allowed, so the write breaks off partway. The
    // limit spans just this call, leaving the set-up and the checks outside it.
    testsupport::withFileSizeLimit(64, [&] { store.write(QJsonArray{QString(4096, QLatin1Char('x'))}); });
    // Opened anew by path, since a replaced file would be a different one behind the same name.
    QFile after(store.path());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), old);
    // Hidden files are listed too, so a leftover temporary file would show up even with a leading
    // dot.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"requests.json"});
}
