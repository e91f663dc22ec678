// A record as text, every field by name, for comparing two records whole.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <type_traits>

#include "dicom/dicom_fields.h"

namespace qv::test {

// Two records compare equal when their texts do, and a failed comparison shows the differing field
// by name on a line of its own.
inline std::string RecordText(const TDicom& record) {
    std::string out;
    ForEachDicomField(record, [&](const char* name, const auto& field) {
        using Field = std::decay_t<decltype(field)>;
        out += name;
        out += '=';
        if constexpr (std::is_same_v<Field, std::string>) {
            out += field;
        } else if constexpr (std::is_same_v<Field, float>) {
            // The bit pattern also avoids the six decimals of std::to_string, which would make
            // close values look alike, and tells 0 from -0.
            out += std::to_string(std::bit_cast<uint32_t>(field));  // a NaN equals itself
        } else if constexpr (std::is_same_v<Field, double>) {
            out += std::to_string(std::bit_cast<uint64_t>(field));
        } else if constexpr (std::is_integral_v<Field>) {
            out += std::to_string(field);
        } else {
            for (const auto& part : field) out += part + '\\';
        }
        out += '\n';
    });
    return out + "ReadProblem=" + record.ReadProblem + "\nStructureProblem=" + record.StructureProblem +
           "\nEncapsulatedPixelData=" + std::to_string(record.EncapsulatedPixelDataPos) + "-" +
           std::to_string(record.EncapsulatedPixelDataEnd) +
           "\nPixelGroupPos=" + std::to_string(record.PixelGroupPos) + "\n";
}

}  // namespace qv::test
