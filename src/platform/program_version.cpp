#include "platform/program_version.h"

#include "build_config.h"

QString programVersion()
{
    return QStringLiteral(VIRELO_VERSION);
}
