// Detection and the header scan on exactly a test writer's bytes, in a heap
// copy of their size, so that a sanitizer build catches any read past them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "dataset_writer.h"
#include "dicom/dicom.h"

namespace qv::test {

inline void ScanWritten(TDicom& record, const DataSetWriter& w) {
    const auto data = ExactCopy(w.Bytes());
    const auto n = static_cast<int32_t>(w.Size());
    record.CheckDicomFile(data.get(), n);
    ASSERT_TRUE(record.IsDicom);
    record.GetHeaderInfo(data.get(), n);
}

}  // namespace qv::test
