// The walk takes the data set's own elements only: copies nested in
// sequences (of defined or undefined length, before or after the data set's
// own) and byte runs inside long values that spell listed tags are skipped,
// and a structure that does not hold is named, never guessed past.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataset_writer.h"
#include "scan_written.h"
#include "dicom/dicom.h"

namespace qv {
namespace test_nested {

using test::DataSetWriter;

void Scan(TDicom& record, const DataSetWriter& w) {
    test::ScanWritten(record, w);
}

// Item and sequence delimiters have no VR in any encoding, only a tag and a 4-byte length of 0.
// They are therefore written as raw numbers in the writer's byte order and not through Element,
// which may add a VR.
DataSetWriter& ItemEnd(DataSetWriter& w) {
    return w.U16(0xFFFE).U16(0xE00D).U32(0);
}
// Closes a sequence of undefined length, and also the fragments of encapsulated pixel data.
// Structures of defined length end by their byte count and take no delimiter.
DataSetWriter& SequenceEnd(DataSetWriter& w) {
    return w.U16(0xFFFE).U16(0xE0DD).U32(0);
}

// A sequence of one item holding content: of defined length, or of undefined
// length with an item of undefined length.
void Sequence(DataSetWriter& w, uint16_t group, uint16_t element, bool undefined,
              const DataSetWriter& content) {
    if (undefined) {
        // The content is copied as raw bytes, so it must already be in the encoding of w. Callers
        // get that by starting the content from Like().
        w.Header(group, element, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF).Raw(content.Bytes());
        SequenceEnd(ItemEnd(w));
    } else {
        // The sequence's length also covers the item's header, a 4-byte tag and a 4-byte length.
        // Content of 50 bytes makes an item length of 50 and a sequence length of 58.
        w.Header(group, element, "SQ", static_cast<uint32_t>(content.Size() + 8));
        w.Item(static_cast<uint32_t>(content.Size())).Raw(content.Bytes());
    }
}

// What a referenced or related image's item holds: the elements the series
// writer patches, with other values.
DataSetWriter NestedCopies(const DataSetWriter& like) {
    // Each value differs from the one WriteOwnElements gives the same tag, so a value taken from
    // the wrong level shows up in ExpectOwn.
    DataSetWriter item = like.Like();
    item.Element(0x0008, 0x103E, "LO", "NESTED");
    item.Element(0x0020, 0x000E, "UI", "9.9.9\0");
    item.Element(0x0020, 0x0011, "IS", "77");
    item.Element(0x0028, 0x1050, "DS", "999 ");
    return item;
}

struct Own {
    // Offsets of the values, not of the element headers, counted from the start of the written
    // bytes. ExpectOwn compares them with the record's Pos fields.
    size_t description, series_uid, series_number, window_center;
};

// Each offset has to be asked for directly before its element is written, because NextValueOffset
// speaks of the element that comes next. The spaces and \0 at the ends pad the values to an even
// length, as DICOM requires.
Own WriteOwnElements(DataSetWriter& w) {
    Own at{};
    at.description = w.NextValueOffset();
    w.Element(0x0008, 0x103E, "LO", "OWN ");
    at.series_uid = w.NextValueOffset();
    w.Element(0x0020, 0x000E, "UI", "1.2.3\0");
    at.series_number = w.NextValueOffset();
    w.Element(0x0020, 0x0011, "IS", "5 ");
    at.window_center = w.NextValueOffset();
    w.Element(0x0028, 0x1050, "DS", "40");
    return at;
}

// Values and offsets are checked together. A right text with an offset into a nested copy would
// make the series writer patch the wrong bytes. The texts are expected without their padding: "OWN
// " reads as "OWN".
void ExpectOwn(const TDicom& r, const Own& at) {
    EXPECT_EQ(r.SeriesDescription, "OWN");
    EXPECT_EQ(r.SeriesDescriptionPos, static_cast<int32_t>(at.description));
    EXPECT_EQ(r.SeriesInstanceUID, "1.2.3");
    EXPECT_EQ(r.SeriesInstanceUIDPos, static_cast<int32_t>(at.series_uid));
    EXPECT_EQ(r.SeriesNumber, 5);
    EXPECT_EQ(r.SeriesNumberPos, static_cast<int32_t>(at.series_number));
    EXPECT_EQ(r.WindowCenter, 40);
    EXPECT_EQ(r.WindowCenterPos, static_cast<int32_t>(at.window_center));
    EXPECT_EQ(r.StructureProblem, "");
}

TEST(DicomNested, OnlyTheDataSetsOwnElementsAreTaken) {
    const struct {
        const char* name;
        uint16_t group, element;
    } sequences[] = {
        {"Source Image Sequence", 0x0008, 0x2112},     {"Referenced Series Sequence", 0x0008, 0x1115},
        {"Referenced Image Sequence", 0x0008, 0x1140}, {"Related Series Sequence", 0x0008, 0x1250},
        {"Icon Image Sequence", 0x0088, 0x0200},
    };
    const struct {
        const char* name;
        bool little, implicit;
    } encodings[] = {
        {"explicit little", true, false}, {"implicit little", true, true}, {"explicit big", false, false}};
    for (const auto& encoding : encodings) {
        for (const auto& sequence : sequences) {
            for (const bool undefined : {false, true}) {
                // The two places catch opposite mistakes: a copy before the own elements would win
                // if the first match were kept, a copy after them if the last one were. Tags are
                // not in ascending order in either case, so the walk cannot rely on their order to
                // stop early.
                for (const bool before : {true, false}) {
                    SCOPED_TRACE(std::string(encoding.name) + ", " + sequence.name +
                                 (undefined ? " of undefined length" : " of defined length") +
                                 (before ? ", before" : ", after"));
                    DataSetWriter w(encoding.little, encoding.implicit);
                    // The SOP Class UID comes first because the reader finds the encoding from the
                    // way that element is written.
                    w.SopClass();
                    const DataSetWriter copies = NestedCopies(w);
                    if (before) Sequence(w, sequence.group, sequence.element, undefined, copies);
                    const Own at = WriteOwnElements(w);
                    if (!before) Sequence(w, sequence.group, sequence.element, undefined, copies);
                    w.US(0x0028, 0x0010, 16);
                    TDicom record;
                    Scan(record, w);
                    ExpectOwn(record, at);
                    EXPECT_EQ(record.Rows, 16);  // the walk went on to the end
                }
            }
        }
    }
}

// Sequences inside items, a UN of undefined length (whose items are implicit
// VR little endian whatever the file's encoding), encapsulated pixel data of
// an icon, and a private OB value whose bytes spell listed elements.
TEST(DicomNested, DeeperNestingAndLongValues) {
    // Implicit VR is left out here, since an element can be marked UN only where VRs are written.
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little ? "explicit little" : "explicit big");
        DataSetWriter w(little, false);
        w.SopClass();
        DataSetWriter copies = NestedCopies(w);
        DataSetWriter outer = w.Like();
        // The copies now sit two levels down, and outer adds an Instance Number of 88 one level
        // down. The data set's own Instance Number is 3, so each level has a value that must not
        // come through.
        Sequence(outer, 0x0008, 0x9215, true, copies);  // Derivation Code Sequence holding another
        outer.Element(0x0020, 0x0013, "IS", "88");
        Sequence(w, 0x0008, 0x2112, true, outer);

        const DataSetWriter implicit_copies = NestedCopies(DataSetWriter(true, true));
        w.Header(0x0009, 0x1010, "UN", 0xFFFFFFFF);
        // The items of this UN and both delimiters are written by an implicit little endian writer
        // even when w is big endian. The walk has to change its encoding for this value and change
        // back after it, or the elements that follow would be misread.
        DataSetWriter un(true, true);
        un.Item(0xFFFFFFFF).Raw(implicit_copies.Bytes());
        SequenceEnd(ItemEnd(un));
        w.Raw(un.Bytes());

        DataSetWriter icon = w.Like();
        icon.US(0x0028, 0x0010, 4);
        // The first item of encapsulated pixel data is the offset table, empty here. The next item
        // is a fragment whose bytes look like elements but must be skipped by length. Fragments
        // have defined lengths, so only the sequence delimiter follows.
        icon.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(0);
        icon.Item(static_cast<uint32_t>(copies.Size())).Raw(copies.Bytes());
        SequenceEnd(icon);
        Sequence(w, 0x0088, 0x0200, true, icon);

        // This value has a defined length and no items. Its bytes spell complete elements, so a
        // search for tag bytes would find them, while a walk by length steps over them.
        w.Element(0x0029, 0x1010, "OB", copies.Bytes());
        const Own at = WriteOwnElements(w);
        w.Element(0x0020, 0x0013, "IS", "3 ");
        TDicom record;
        Scan(record, w);
        ExpectOwn(record, at);
        EXPECT_EQ(record.InstanceNumber, 3);
        // The only Rows in these bytes is the icon's 4, so 0 shows that the icon's elements did
        // not reach the record.
        EXPECT_EQ(record.Rows, 0);
    }
}

// A structure that does not hold ends the walk with a one-line reason; what
// came before it stays, nothing after it is read.
TEST(DicomNested, BrokenStructuresAreNamed) {
    const struct {
        const char* name;
        // Set for faults that lie in the VR itself. Implicit VR writes none, so they cannot be
        // built there.
        bool explicit_only;
        // The builders capture nothing, which is what lets the lambdas convert to a plain function
        // pointer. A builder sets at only if its message contains an offset.
        void (*build)(DataSetWriter&, size_t& at);
        std::string problem;  // "@" stands for the offset the builder notes
    } cases[] = {
        {"a sequence of defined length past the end", false,
         [](DataSetWriter& w, size_t&) { w.Header(0x0008, 0x1140, "SQ", 4000).Item(0); },
         "element (0008,1140) runs past the end of the file"},
        {"a sequence of undefined length never closed", false,
         [](DataSetWriter& w, size_t&) {
             // Neither the item nor the sequence is closed, so the elements written later, "AFTER
             // " included, belong to the open item. The message names the sequence that was left
             // open and not the last element inside it.
             w.Header(0x0008, 0x1140, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF);
             w.Element(0x0008, 0x1150, "UI", "1.2\0");
         },
         "element (0008,1140) runs past the end of the file"},
        {"an item at the top level", false, [](DataSetWriter& w, size_t& at) { at = w.Size(), w.Item(0); },
         "(FFFE,E000) at offset @ stands outside a sequence"},
        {"an element in a sequence outside an item", false,
         [](DataSetWriter& w, size_t& at) {
             w.Header(0x0008, 0x1140, "SQ", 0xFFFFFFFF);
             // Taken between the two writes, so it is the offset of the stray element's tag and
             // not of the sequence header before it.
             at = w.Size();
             w.Element(0x0020, 0x000E, "UI", "1.2\0");
         },
         "element (0020,000E) at offset @ stands in (0008,1140) outside an item"},
        {"a VR that is none", true,
         [](DataSetWriter& w, size_t& at) { at = w.Size(), w.Element(0x0008, 0x1030, "X?", "AB"); },
         "element (0008,1030) at offset @ has no valid VR"},
        {"a text of undefined length", true,
         [](DataSetWriter& w, size_t&) { w.Header(0x0008, 0x1030, "UT", 0xFFFFFFFF); },
         "element (0008,1030) has an undefined length"},
        {"a fragment of undefined length", false,
         [](DataSetWriter& w, size_t&) { w.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(0xFFFFFFFF); },
         "a fragment of (7FE0,0010) has an undefined length"},
        {"sequences 40 deep", false,
         [](DataSetWriter& w, size_t&) {
             // Each round opens a sequence inside the item of the one before. The message must
             // give the depth limit of 32 and not the end of the file, which this unclosed chain
             // would also run into.
             for (int i = 0; i < 40; ++i) w.Header(0x0008, 0x1140, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF);
         },
         "sequences nested more than 32 deep in (0008,1140)"},
    };
    const struct { bool little, implicit; } encodings[] = {{true, false}, {true, true}, {false, false}};
    for (const auto& encoding : encodings) {
        for (const auto& c : cases) {
            if (c.explicit_only && encoding.implicit) continue;
            SCOPED_TRACE(std::string(c.name) + (encoding.implicit ? ", implicit" : "") +
                         (encoding.little ? "" : ", big endian"));
            DataSetWriter w(encoding.little, encoding.implicit);
            w.SopClass().Element(0x0008, 0x0060, "CS", "CT");
            size_t at = 0;
            c.build(w, at);
            // Written after each fault. An empty SeriesDescription then proves that the walk
            // stopped, and the Modality written before the fault proves that earlier values were
            // kept.
            w.Element(0x0008, 0x103E, "LO", "AFTER ");
            TDicom record;
            Scan(record, w);
            std::string problem = c.problem;
            if (const size_t mark = problem.find('@'); mark != std::string::npos)
                problem.replace(mark, 1, std::to_string(at));
            EXPECT_EQ(record.StructureProblem, problem);
            EXPECT_EQ(record.Modality, "CT");
            EXPECT_EQ(record.SeriesDescription, "");
        }
    }
}

// An enhanced image keeps its position, orientation, spacing and rescale in
// functional groups: the first frame's Per-frame groups, else the Shared
// groups, give them where the data set has none of its own.
TEST(DicomNested, EnhancedImagesGiveTheirFramesGeometryAndRescale) {
    // Returns one functional group: a sequence of a single item that holds what fill writes. The
    // group comes back as a writer of its own so that its bytes can be appended to the shared or
    // the per-frame item.
    auto macro = [](const DataSetWriter& like, uint16_t group, uint16_t element, bool undefined,
                    void (*fill)(DataSetWriter&)) {
        DataSetWriter inner = like.Like(), out = like.Like();
        fill(inner);
        Sequence(out, group, element, undefined, inner);
        return out;
    };
    const struct {
        bool undefined;
        bool own_rescale;  // the data set has Rescale Slope and Intercept of its own
    } cases[] = {{false, false}, {true, false}, {true, true}};
    for (const bool little : {true, false}) {
        for (const bool implicit : {false, true}) {
            // DICOM has no implicit VR with big endian byte order, so three encodings remain.
            if (implicit && !little) continue;
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(implicit ? "implicit"
                                         : little ? "explicit little"
                                                  : "explicit big") +
                             (c.undefined ? ", undefined lengths" : ", defined lengths") +
                             (c.own_rescale ? ", rescale of its own" : ""));
                DataSetWriter w(little, implicit);
                w.SopClass("1.2.840.10008.5.1.4.1.1.4.1");
                // The data set's own values stand before the groups in the file. They must hold
                // even though the groups, read later, give slope 2 and 3 and intercept -1.
                if (c.own_rescale) w.Element(0x0028, 0x1052, "DS", "-7").Element(0x0028, 0x1053, "DS", "5 ");
                DataSetWriter shared = w.Like();
                shared.Raw(macro(w, 0x0020, 0x9116, c.undefined, [](DataSetWriter& m) {
                               m.Element(0x0020, 0x0037, "DS", "0\\1\\0\\0\\0\\-1");
                           }).Bytes());
                shared.Raw(
                    macro(w, 0x0028, 0x9110, c.undefined, [](DataSetWriter& m) {
                        m.Element(0x0018, 0x0050, "DS", "3 ").Element(0x0028, 0x0030, "DS", "0.5\\0.25");
                    }).Bytes());
                shared.Raw(macro(w, 0x0028, 0x9145, c.undefined, [](DataSetWriter& m) {
                               m.Element(0x0028, 0x1052, "DS", "-1").Element(0x0028, 0x1053, "DS", "2 ");
                           }).Bytes());
                // The frame gives a position and a slope of 3, but no intercept, orientation or
                // spacing. The fallback to the shared groups therefore has to work for each
                // element: the slope comes from the frame while the intercept of the same kind of
                // group comes from the shared item.
                DataSetWriter frame = w.Like();
                frame.Raw(macro(w, 0x0020, 0x9113, c.undefined, [](DataSetWriter& m) {
                              m.Element(0x0020, 0x0032, "DS", "1\\2\\3 ");
                          }).Bytes());
                frame.Raw(macro(w, 0x0028, 0x9145, c.undefined, [](DataSetWriter& m) {
                              m.Element(0x0028, 0x1053, "DS", "3 ");
                          }).Bytes());
                // The shared groups are read first, so their slope of 2 has been seen when the
                // frame's 3 arrives. The later one has to replace it.
                Sequence(w, 0x5200, 0x9229, c.undefined, shared);
                Sequence(w, 0x5200, 0x9230, c.undefined, frame);
                // Rows follows both group sequences, so the 4 below shows that the walk left them
                // at the right place.
                w.US(0x0028, 0x0010, 4);
                TDicom record;
                Scan(record, w);
                EXPECT_EQ(record.StructureProblem, "");
                EXPECT_EQ(record.Rows, 4);
                EXPECT_EQ(record.ImagePositionPatient, (std::array<std::string, 3>{"1", "2", "3"}));
                EXPECT_EQ(record.ImageOrientationPatient,
                          (std::array<std::string, 6>{"0", "1", "0", "0", "0", "-1"}));
                EXPECT_EQ(record.PixelSpacing, (std::array<std::string, 2>{"0.5", "0.25"}));
                EXPECT_EQ(record.SliceThickness, "3");
                EXPECT_EQ(record.RescaleSlope, c.own_rescale ? 5.0f : 3.0f);  // the frame's over the shared
                EXPECT_EQ(record.RescaleIntercept, c.own_rescale ? -7.0f : -1.0f);
            }
        }
    }
}

}  // namespace test_nested
}  // namespace qv
