#include "Cinder/JQOptions.h"

QStringList JQOptions::toArgs() const {
    QStringList args;
    if (compact)
        args << QStringLiteral("-c");
    if (raw)
        args << QStringLiteral("-r");
    if (sortKeys)
        args << QStringLiteral("-S");
    if (auto flag = argFlag(inputMode))
        args << *flag;
    // jq lets a later --indent or --tab undo -c, so compact output carries no indentation.
    if (!compact)
        args << indent.argFlags();
    for (const JQVariable& variable : variables) {
        if (!variable.isNameValid())
            continue;
        args << JQVariable::option(variable.kind) << variable.name << variable.value;
    }
    return args;
}
