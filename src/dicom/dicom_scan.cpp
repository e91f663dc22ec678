// The header scanner: walks the data set element by element from its first
// element and skips each value whole: a sequence by its items, encapsulated
// pixel data by its fragments, anything else by its length. Only the data
// set's own (top-level) elements reach the attribute table, so a copy nested
// in a sequence, or a byte run inside a long value that spells a listed tag,
// is never taken for the file's. A structure that does not hold stops the
// walk with a one-line reason; nothing is guessed past it.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "dicom/dicom.h"
#include "dicom/dicom_attributes.h"
#include "dicom/file_bytes.h"
#include "dicom/long_form.h"

namespace qv {
namespace {

using dicom::Attr;

constexpr int64_t kShortHeader = 8;
constexpr int64_t kLongHeader = 12;
constexpr int64_t kMaxTakenLength = 200;
constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;
constexpr uint32_t kItemTag = 0xFFFEE000;
constexpr uint32_t kItemEndTag = 0xFFFEE00D;
constexpr uint32_t kSequenceEndTag = 0xFFFEE0DD;
constexpr uint16_t kDelimiterGroup = 0xFFFE;
constexpr uint16_t kPixelGroup = 0x7FE0;
constexpr uint32_t kSharedGroupsTag = 0x52009229;
constexpr uint32_t kPerFrameGroupsTag = 0x52009230;
// Each nested sequence takes two levels (the sequence and its item); real
// data sets nest a handful deep.
constexpr int kMaxLevels = 64;

// How a part of the data set is written. The meta group is explicit VR little
// endian, the data set as detection found, and what an undefined-length UN
// holds is implicit VR little endian.
struct Encoding {
    bool little;
    bool implicit;
};

uint32_t U16(const uint8_t* p, bool little) {
    return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 : uint32_t(p[0]) << 8 | p[1];
}
uint32_t U32(const uint8_t* p, bool little) {
    return little ? U16(p, true) | U16(p + 2, true) << 16 : U16(p, false) << 16 | U16(p + 2, false);
}

// Offsets are kept in 32 bits: the files read are under 2 GiB.
int32_t ToOffset(int64_t offset) {
    return static_cast<int32_t>(std::min<int64_t>(offset, INT32_MAX));
}

std::string TagText(uint32_t tag) {
    char text[16];
    std::snprintf(text, sizeof text, "(%04X,%04X)", tag >> 16, tag & 0xFFFF);
    return text;
}

// All the bytes at once.
struct MemorySource {
    const uint8_t* data;
    int64_t n;
    dicom::ByteWindow At(int64_t, int64_t) const { return {data, 0, n}; }
};

// The file's bytes, read as the walk comes to them.
struct FileSource {
    dicom::FileBytes& file;
    dicom::ByteWindow At(int64_t offset, int64_t count) const { return file.At(offset, count); }
};

// The bytes the walk looks at, asked of the source only where it looks, so an
// element skipped whole is never read.
template <class Source>
class Cursor {
public:
    Cursor(const Source& source, int64_t n) : source_(source), n_(n) {}

    // Bytes [pos, pos + count), or null when the data does not hold them all
    // (CameShort() tells a file that gave fewer bytes than it had).
    const uint8_t* At(int64_t pos, int64_t count) {
        if (pos < 0 || count < 0 || pos + count > n_) return nullptr;
        if (pos < window_.begin || pos + count > window_.end || !window_.data) {
            // A file source reads a whole block from pos, so the headers of the
            // elements that follow come from the same window.
            window_ = source_.At(pos, count);
            if (!window_.data || pos < window_.begin || pos + count > window_.end) {
                came_short_ = true;
                return nullptr;
            }
        }
        return window_.data + (pos - window_.begin);
    }
    int64_t Size() const { return n_; }
    bool CameShort() const { return came_short_; }

private:
    const Source& source_;
    int64_t n_;
    dicom::ByteWindow window_;
    bool came_short_ = false;
};

struct ElementHeader {
    uint32_t tag = 0;
    int64_t size = kShortHeader;           // bytes in front of the value
    uint32_t length = 0;                   // as written; kUndefinedLength for undefined
    uint8_t vr[2] = {0, 0};                // explicit VR only
    std::array<uint8_t, 4> long_length{};  // bytes 8 to 11 after the tag, where they exist

    uint16_t Group() const { return static_cast<uint16_t>(tag >> 16); }
    bool Undefined() const { return length == kUndefinedLength; }
    bool VrIs(char a, char b) const { return vr[0] == a && vr[1] == b; }
};

enum class HeaderRead { kOk, kPastEnd, kBadVr };

// Reads the element header at pos. Item and delimiter tags have a 32-bit
// length and no VR in either VR mode; in implicit VR the length is the 32-bit
// number least significant byte first. Pixel Data in explicit VR always has
// the long header, whatever its VR bytes say.
template <class Source>
HeaderRead ReadHeader(Cursor<Source>& cursor, int64_t pos, Encoding enc, ElementHeader& h) {
    const uint8_t* p = cursor.At(pos, kShortHeader);
    if (!p) return HeaderRead::kPastEnd;
    h.tag = U16(p, enc.little) << 16 | U16(p + 2, enc.little);
    h.size = kShortHeader;
    h.vr[0] = h.vr[1] = 0;
    if (h.Group() == kDelimiterGroup || enc.implicit) {
        h.length = U32(p + 4, enc.implicit || enc.little);
        return HeaderRead::kOk;
    }
    h.vr[0] = p[4], h.vr[1] = p[5];
    if (h.tag == dicom::kPixelDataTag || IsLongFormVR(p[4], p[5])) {
        p = cursor.At(pos, kLongHeader);
        if (!p) return HeaderRead::kPastEnd;
        h.size = kLongHeader;
        h.length = U32(p + 8, enc.little);
        std::copy(p + 8, p + 12, h.long_length.begin());
        return HeaderRead::kOk;
    }
    if (!IsShortFormVR(p[4], p[5])) return HeaderRead::kBadVr;
    h.length = U16(p + 6, enc.little);
    return HeaderRead::kOk;
}

// The functional group macros of an enhanced (multi-frame) image that hold
// what a single-frame image keeps in its data set: Plane Position, Plane
// Orientation, Pixel Measures and Pixel Value Transformation.
bool IsFrameMacro(uint32_t tag) {
    return tag == 0x00209113 || tag == 0x00209116 || tag == 0x00289110 || tag == 0x00289145;
}

// What the record takes from those macros; the writer patches none of them.
bool IsFrameAttribute(Attr attr) {
    return attr == Attr::ImagePositionPatient || attr == Attr::ImageOrientationPatient ||
           attr == Attr::PixelSpacing || attr == Attr::SliceThickness || attr == Attr::RescaleIntercept ||
           attr == Attr::RescaleSlope;
}

// The value text: up to the first zero byte, then at most two trailing blanks
// off, decided by the value's last two bytes rather than the text's.
std::string_view ValueText(const uint8_t* copy, int64_t length) {
    const auto* chars = reinterpret_cast<const char*>(copy);
    auto size = static_cast<size_t>(length);
    if (const void* zero = std::memchr(copy, 0, size))
        size = static_cast<size_t>(static_cast<const uint8_t*>(zero) - copy);
    if (copy[length - 1] == ' ') {
        size = std::min(size, static_cast<size_t>(length - 1));
        if (length >= 2 && copy[length - 2] == ' ') size = std::min(size, static_cast<size_t>(length - 2));
    }
    return std::string_view(chars, size);
}

// One open level of a value of undefined length.
struct Level {
    enum Kind : uint8_t { kSequence, kItem, kFragments };
    uint32_t tag;  // the sequence's (or encapsulated value's) tag
    Encoding enc;
    Kind kind;
};

template <class Source>
class Walk {
public:
    Walk(TDicom& record, const Source& source, int64_t n) : record_(record), cursor_(source, n) {}

    void Run() {
        int64_t pos = SkipMetaGroup();
        const Encoding data_set{record_.LittleEndian, record_.ImplicitVR};
        while (ok_ && pos < cursor_.Size()) pos = TopLevelElement(pos, data_set);
        if (record_.StructureProblem.empty() && !cursor_.CameShort()) ReadFunctionalGroups(data_set);
    }

private:
    // Ends the walk at pos with the reason; returns pos. Inside the
    // functional groups it only ends their reading.
    int64_t Damaged(int64_t pos, std::string problem) {
        broken_ = true;
        if (quiet_) return pos;
        // A file that gave fewer bytes than it had is told by the read itself.
        if (!cursor_.CameShort() && record_.StructureProblem.empty())
            record_.StructureProblem = std::move(problem);
        ok_ = false;
        return pos;
    }
    int64_t RunsPastTheEnd(int64_t pos, uint32_t tag) {
        return Damaged(pos, "element " + TagText(tag) + " runs past the end of the file");
    }
    int64_t HeaderProblem(int64_t pos, HeaderRead read, uint32_t tag) {
        if (read == HeaderRead::kBadVr)
            return Damaged(
                pos, "element " + TagText(tag) + " at offset " + std::to_string(pos) + " has no valid VR");
        return RunsPastTheEnd(pos, tag);
    }

    // The preamble and "DICM", then the meta group (group 0002, explicit VR
    // little endian whatever the data set uses), skipped element by element.
    int64_t SkipMetaGroup() {
        int64_t pos = 0;
        if (const uint8_t* mark = cursor_.At(128, 4); mark && std::memcmp(mark, "DICM", 4) == 0)
            pos = kPreambleAndMark;
        const Encoding meta{true, false};
        while (ok_) {
            const uint8_t* p = cursor_.At(pos, kShortHeader);
            if (!p || U16(p, true) != 0x0002) break;
            ElementHeader h;
            const HeaderRead read = ReadHeader(cursor_, pos, meta, h);
            if (read != HeaderRead::kOk) return HeaderProblem(pos, read, h.tag);
            if (h.Undefined()) return Damaged(pos, "element " + TagText(h.tag) + " has an undefined length");
            const int64_t end = pos + h.size + h.length;
            if (end > cursor_.Size()) return RunsPastTheEnd(pos, h.tag);
            pos = end;
        }
        return pos;
    }

    // A few bytes of zeros after the last element pad the file; anything
    // else there is the start of an element that the file does not hold.
    bool OnlyPaddingFrom(int64_t pos) {
        const int64_t rest = cursor_.Size() - pos;
        const uint8_t* p = cursor_.At(pos, rest);
        return p && std::all_of(p, p + rest, [](uint8_t b) { return b == 0; });
    }

    int64_t TopLevelElement(int64_t pos, Encoding enc) {
        if (cursor_.Size() - pos < kShortHeader) {
            if (!OnlyPaddingFrom(pos))
                return Damaged(pos,
                               "the file ends inside an element header at offset " + std::to_string(pos));
            ok_ = false;
            return pos;
        }
        ElementHeader h;
        const HeaderRead read = ReadHeader(cursor_, pos, enc, h);
        if (read != HeaderRead::kOk) return HeaderProblem(pos, read, h.tag);
        if (h.Group() == kDelimiterGroup)
            return Damaged(
                pos, TagText(h.tag) + " at offset " + std::to_string(pos) + " stands outside a sequence");
        const int64_t value = pos + h.size;
        if (h.Group() == kPixelGroup && record_.PixelGroupPos == 0) record_.PixelGroupPos = ToOffset(pos);
        if (h.tag == dicom::kPixelDataTag && h.Undefined()) {
            const int64_t end = SkipUndefinedLength(h, value, enc);
            if (ok_)
                record_.EncapsulatedPixelDataPos = ToOffset(pos),
                record_.EncapsulatedPixelDataEnd = ToOffset(end);
            return end;
        }
        if (h.tag == kSharedGroupsTag || h.tag == kPerFrameGroupsTag) {
            FrameGroups& groups = h.tag == kSharedGroupsTag ? shared_groups_ : per_frame_groups_;
            groups = {value, h.Undefined() ? cursor_.Size() : std::min(cursor_.Size(), value + h.length)};
        }
        if (h.Undefined()) return SkipUndefinedLength(h, value, enc);

        const int64_t end = value + h.length;
        const bool pixel_data = h.tag == dicom::kPixelDataTag;
        if (end > cursor_.Size() && !pixel_data) return RunsPastTheEnd(pos, h.tag);
        if (const Attr attr = dicom::LookupTag(h.tag); attr != Attr::None) Take(attr, h, pos, value);
        // Pixel Data cut short keeps the length its header promises: the
        // import tells how many samples are missing.
        if (end > cursor_.Size()) ok_ = false;
        return end;
    }

    // A listed element of length 1 to 200 (Pixel Data of any length) goes to
    // its action; any other is only skipped.
    void Take(Attr attr, const ElementHeader& h, int64_t pos, int64_t value) {
        const bool pixel_data = h.tag == dicom::kPixelDataTag;
        const int64_t length = h.length;
        if (!pixel_data && (length == 0 || length > kMaxTakenLength)) return;
        static const uint8_t kZeroLengthText[] = {'0'};
        dicom::Element element{pos, value, pixel_data ? static_cast<int32_t>(h.length) : length, {}, copy_};
        if (length == 0) {
            element.text = std::string_view(reinterpret_cast<const char*>(kZeroLengthText), 1);
        } else if (!pixel_data) {  // the Pixel Data action never reads its value
            const uint8_t* bytes = cursor_.At(value, length);
            if (!bytes) return void(ok_ = false);
            std::memcpy(copy_, bytes, static_cast<size_t>(length));
            std::memset(copy_ + length, 0, sizeof copy_ - static_cast<size_t>(length));
            element.text = ValueText(copy_, length);
        }
        dicom::ApplyAttribute(record_, attr, element, once_, h.long_length);
    }

    // A value of undefined length: a sequence (SQ, UN, any in implicit VR)
    // walked item by item, or encapsulated pixel data (Pixel Data, or OB and
    // OW) walked fragment by fragment. The top-level record takes nothing of
    // either; encapsulated Pixel Data leaves the pixel data fields as they are.
    int64_t SkipUndefinedLength(const ElementHeader& h, int64_t value, Encoding enc) {
        if (h.tag == dicom::kPixelDataTag || h.VrIs('O', 'B') || h.VrIs('O', 'W'))
            return SkipNested(h.tag, value, enc, Level::kFragments);
        if (enc.implicit || h.VrIs('S', 'Q')) return SkipNested(h.tag, value, enc, Level::kSequence);
        if (h.VrIs('U', 'N')) return SkipNested(h.tag, value, Encoding{true, true}, Level::kSequence);
        return Damaged(value, "element " + TagText(h.tag) + " has an undefined length");
    }

    // An enhanced image keeps its position, orientation, pixel spacing and
    // rescale in functional groups: where the data set has none of its own,
    // the first frame's are read from the Per-frame, else the Shared, groups.
    // The walk has passed over them already; what does not hold in them is
    // left unread without a word.
    void ReadFunctionalGroups(Encoding enc) {
        quiet_ = true;
        for (const FrameGroups& groups : {per_frame_groups_, shared_groups_}) {
            if (groups.items == 0) continue;
            broken_ = false;
            ForEachInFirstItem(groups.items, groups.limit, enc,
                               [&](const ElementHeader& macro, int64_t value, int64_t limit) {
                                   if (!IsFrameMacro(macro.tag)) return;
                                   ForEachInFirstItem(value, limit, enc,
                                                      [&](const ElementHeader& h, int64_t v, int64_t) {
                                                          const Attr attr = dicom::LookupTag(h.tag);
                                                          if (IsFrameAttribute(attr) && !h.Undefined())
                                                              Take(attr, h, v - h.size, v);
                                                      });
                               });
        }
        quiet_ = false;
    }

    // Calls visit(header, value offset, end of its value or of the item) for
    // each element of the first item of the sequence whose items start at
    // `at`, none past limit, skipping each value whole.
    template <class Visit>
    void ForEachInFirstItem(int64_t at, int64_t limit, Encoding enc, Visit&& visit) {
        ElementHeader item;
        if (at + kShortHeader > limit || ReadHeader(cursor_, at, enc, item) != HeaderRead::kOk ||
            item.tag != kItemTag)
            return;
        int64_t pos = at + kShortHeader;
        const int64_t end = item.Undefined() ? limit : std::min(limit, pos + int64_t{item.length});
        while (pos + kShortHeader <= end && !broken_) {
            ElementHeader h;
            if (ReadHeader(cursor_, pos, enc, h) != HeaderRead::kOk || h.Group() == kDelimiterGroup) return;
            const int64_t value = pos + h.size;
            if (!h.Undefined() && value + h.length > end) return;
            visit(h, value, h.Undefined() ? end : value + int64_t{h.length});
            pos = h.Undefined() ? SkipUndefinedLength(h, value, enc) : value + h.length;
        }
    }

    // Walks what a value of undefined length holds up to its delimiter, with
    // a fixed stack of the levels open: no allocation however deep.
    int64_t SkipNested(uint32_t tag, int64_t pos, Encoding enc, Level::Kind kind) {
        std::array<Level, kMaxLevels> stack;
        int depth = 0;
        stack[depth++] = {tag, enc, kind};
        auto open = [&](const Level& level) {
            if (depth == kMaxLevels) {
                Damaged(pos, "sequences nested more than " + std::to_string(kMaxLevels / 2) + " deep in " +
                                 TagText(tag));
                return false;
            }
            stack[depth++] = level;
            return true;
        };
        while (depth > 0) {
            const Level level = stack[depth - 1];
            ElementHeader h;
            const HeaderRead read = ReadHeader(cursor_, pos, level.enc, h);
            if (read == HeaderRead::kPastEnd) return RunsPastTheEnd(pos, level.tag);
            if (read == HeaderRead::kBadVr) return HeaderProblem(pos, read, h.tag);
            const int64_t value = pos + h.size;
            if (level.kind != Level::kItem) {
                if (h.tag == kSequenceEndTag) {
                    --depth;
                    pos = value;
                } else if (h.tag != kItemTag) {
                    return Damaged(pos, "element " + TagText(h.tag) + " at offset " + std::to_string(pos) +
                                            " stands in " + TagText(level.tag) + " outside an item");
                } else if (h.Undefined()) {
                    if (level.kind == Level::kFragments)
                        return Damaged(pos,
                                       "a fragment of " + TagText(level.tag) + " has an undefined length");
                    if (!open({level.tag, level.enc, Level::kItem})) return pos;
                    pos = value;
                } else {
                    if (value + h.length > cursor_.Size()) return RunsPastTheEnd(pos, level.tag);
                    pos = value + h.length;
                }
                continue;
            }
            // Inside an item of undefined length: elements up to its delimiter.
            if (h.tag == kItemEndTag) {
                --depth;
                pos = value;
            } else if (h.Group() == kDelimiterGroup) {
                return Damaged(pos, TagText(h.tag) + " at offset " + std::to_string(pos) +
                                        " stands in an item of " + TagText(level.tag) +
                                        " where an element must");
            } else if (h.Undefined()) {
                Level inner{h.tag, level.enc, Level::kSequence};
                if (h.tag == dicom::kPixelDataTag || h.VrIs('O', 'B') || h.VrIs('O', 'W')) {
                    inner.kind = Level::kFragments;
                } else if (h.VrIs('U', 'N')) {
                    inner.enc = Encoding{true, true};
                } else if (!level.enc.implicit && !h.VrIs('S', 'Q')) {
                    return Damaged(pos, "element " + TagText(h.tag) + " has an undefined length");
                }
                if (!open(inner)) return pos;
                pos = value;
            } else {
                if (value + h.length > cursor_.Size()) return RunsPastTheEnd(pos, h.tag);
                pos = value + h.length;
            }
        }
        return pos;
    }

    TDicom& record_;
    Cursor<Source> cursor_;
    dicom::OnceFlags once_{};
    bool ok_ = true;
    // Reading the functional groups: a break ends only that reading.
    bool quiet_ = false;
    bool broken_ = false;
    // Where the items of the functional group sequences start (0: none) and
    // how far they may reach.
    struct FrameGroups {
        int64_t items = 0;
        int64_t limit = 0;
    };
    FrameGroups shared_groups_, per_frame_groups_;
    // The value copy: at most 200 bytes, zero past the value so that
    // fixed-size reads of short values stay inside it.
    uint8_t copy_[kMaxTakenLength + 8] = {};
};

template <class Source>
void ScanAs(TDicom& record, const Source& source, int64_t n) {
    record.StructureProblem.clear();
    record.EncapsulatedPixelDataPos = record.EncapsulatedPixelDataEnd = record.PixelGroupPos = 0;
    Walk<Source>(record, source, n).Run();
    if (record.RescaleSlope == 0) record.RescaleSlope = 1.0f;
}

}  // namespace

void TDicom::GetHeaderInfo(const uint8_t* data, int32_t n) {
    if (!data) n = 0;
    ScanAs(*this, MemorySource{data, n}, n);
}

void TDicom::GetHeaderInfo(dicom::FileBytes& file) {
    ScanAs(*this, FileSource{file}, file.Length());
}

}  // namespace qv
