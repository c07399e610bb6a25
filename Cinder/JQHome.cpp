#include "Cinder/JQHome.h"

#include "Groundwork/FileRead.h"

#include <QFile>

#include <jv.h>

#include <sys/stat.h>

QString jqHomeFilePath() {
    return QFile::decodeName(qgetenv("HOME")) + QStringLiteral("/.jq");
}

bool jqHomeFileIsSafe() {
    struct stat info {};
    if (::stat(QFile::encodeName(jqHomeFilePath()).constData(), &info) != 0)
        return true;
    return S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
}

// libjq's compiler asks get_home() for the folder of ~/.jq and then opens the file whatever it
// is. The link step sends that call here (--wrap=get_home, see the top CMakeLists.txt), and the
// answer is "no home" unless ~/.jq is a regular file, which makes libjq skip the import. libjq's
// expansion of "~/" in module search paths calls get_home within its own object file, where the
// wrap does not reach, so a ~/.jq folder of modules keeps working.
extern "C" {
jv __real_get_home(void);

jv __wrap_get_home(void) {
    jv home = __real_get_home();
    if (!jv_is_valid(home) || isRegularFile(jqHomeFilePath()))
        return home;
    jv_free(home);
    return jv_invalid_with_msg(jv_string("~/.jq is not a regular file"));
}
}
