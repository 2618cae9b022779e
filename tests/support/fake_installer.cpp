// Stands in for an installer in the update tests on Windows: writes the count
// of its arguments to the file that VIRELO_TEST_INSTALLER_MARKER names.
// scripts/windows test signs it, as every installer must be signed there.

#include <cstdio>
#include <cwchar>
#include <stdlib.h>

int main(int argc, char **)
{
    const wchar_t *marker = _wgetenv(L"VIRELO_TEST_INSTALLER_MARKER");
    if (!marker)
        return 1;
    FILE *file = _wfopen(marker, L"wb");
    if (!file)
        return 1;
    std::fprintf(file, "%d", argc - 1);
    return std::fclose(file) == 0 ? 0 : 1;
}
