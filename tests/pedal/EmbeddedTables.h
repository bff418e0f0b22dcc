#pragma once

#include "BinaryData.h"
#include "pedal/VelmoraDriveCircuit.h"

#include <vector>

// The pedal's three embedded tables, loaded once for the tests that read them.
namespace velmora::test
{
inline std::vector<float> loadEmbedded(const char* data, int size)
{
    std::vector<float> values;
    loadTable(data, size, values);
    return values;
}

struct EmbeddedTables
{
    std::vector<float> axis = loadEmbedded(BinaryData::lutInputAxis, BinaryData::lutInputAxisSize);
    std::vector<float> t88 = loadEmbedded(BinaryData::lutTable88k, BinaryData::lutTable88kSize);
    std::vector<float> t192 = loadEmbedded(BinaryData::lutTable192k, BinaryData::lutTable192kSize);
};

inline const EmbeddedTables& tables()
{
    static const EmbeddedTables t;
    return t;
}
} // namespace velmora::test
