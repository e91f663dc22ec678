// The field list that whole-record output uses: every field once, in the
// order the record declares them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dicom/dicom_fields.h"

namespace qv {
namespace {

TEST(DicomFields, EveryFieldOnceInDeclarationOrder) {
    TDicom record;
    std::set<std::string> names;
    const char* previous_address = nullptr;
    int count = 0;
    ForEachDicomField(record, [&](const char* name, const auto& field) {
        const auto* address = reinterpret_cast<const char*>(&field);
        EXPECT_TRUE(names.insert(name).second) << name << " listed twice";
        EXPECT_LT(previous_address, address) << name << " out of declaration order";
        previous_address = address;
        ++count;
    });
    // the 99 fields of the record, PixelRepresentation, BitsStored, HighBit, SOPClassUID
    EXPECT_EQ(count, 103);
}

}  // namespace
}  // namespace qv
