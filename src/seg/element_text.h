// An element's value as text, read with DCMTK: the empty text when the item
// has no such element (or no value at that position).
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <string>

namespace qv::seg {

inline std::string ElementText(DcmItem& item, const DcmTagKey& tag, long position = 0) {
    OFString value;
    if (item.findAndGetOFString(tag, value, position).bad()) return {};
    return value.c_str();
}

}  // namespace qv::seg
