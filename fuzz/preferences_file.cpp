// The preferences file as the store reads it at start. What the store
// writes of the values it read must read back as the same values: a file it
// wrote and could not read again would be set aside, every preference lost.

#include "fuzzing.h"
#include "platform/preferences_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString why;
    const auto values = JsonPreferencesStore::valuesFrom(fuzzing::bytesOf(data, size), &why);
    if (!values) {
        FUZZ_CHECK(!why.isEmpty());
        return 0;
    }
    for (const QVariant &value : *values) {
        const int type = value.typeId();
        FUZZ_CHECK(type == QMetaType::Bool || type == QMetaType::QString || type == QMetaType::QStringList);
    }
    const auto again = JsonPreferencesStore::valuesFrom(JsonPreferencesStore::textOf(*values), &why);
    FUZZ_CHECK(again && *again == *values);
    return 0;
}
