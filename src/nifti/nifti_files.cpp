/*
 * Opens a NIfTI volume from a path, parses its header and hands on the source that holds the
 * voxels. The name alone picks the route: a path without companions is read as a single file,
 * while a .hdr or .img name leads through OpenCompanion to the other half. Where header and voxels
 * share a file, the source that gave the header is passed on rather than reopened, so stream_at
 * counts the bytes already taken from it. For a pair's separate voxel file nothing has been read
 * and it stays 0.
 */
#include "nifti/nifti_files.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <utility>

namespace qv {
namespace {

// Only the text is lowered, so suffix must be given in lower case.
bool EndsWithNoCase(const std::string& text, const char* suffix) {
    const size_t length = std::strlen(suffix);
    if (text.size() < length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[text.size() - length + i])) != suffix[i])
            return false;
    }
    return true;
}

// "hdr" <-> "img", each letter keeping its case.
char CompanionLetter(char c) {
    // The two strings match by position: 'h' gives 'i', 'd' gives 'm', 'r' gives 'g', and back.
    static constexpr char kFrom[] = "hdrimg";
    static constexpr char kTo[] = "imghdr";
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const char* at = std::strchr(kFrom, lower);
    // strchr also finds the terminating zero, so a zero character needs its own test.
    if (!at || lower == '\0') return c;
    const char other = kTo[at - kFrom];
    return std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(other)) : other;
}

bool IsHeaderName(const std::string& path) {
    return EndsWithNoCase(path, ".hdr") || EndsWithNoCase(path, ".hdr.gz");
}

// Reads the header block from the start of source (fewer bytes only when it
// ends first); returns how many bytes were read.
size_t ReadHeaderBlock(NiftiSource& source, uint8_t (&block)[kNifti2HeaderBlock]) {
    // The first four bytes tell the format and so the block's length; if they name neither format,
    // reading stops at 4 and ParseNiftiHeader words the refusal.
    size_t got = source.Read(block, 4);
    const size_t block_size = got == 4 ? NiftiHeaderBlockSize(block) : 0;
    if (block_size > got) got += source.Read(block + got, block_size - got);
    return got;
}

// Whether a header read from a .hdr says that its voxels follow it in the same file.
bool SingleFileMagic(const uint8_t* block, size_t size) {
    const size_t block_size = size >= 4 ? NiftiHeaderBlockSize(block) : 0;
    // Four bytes are compared, so the magic's closing zero counts too.
    if (block_size == kNifti1HeaderBlock) return size >= 348 && std::memcmp(block + 344, "n+1", 4) == 0;
    if (block_size == kNifti2HeaderBlock) return size >= 8 && std::memcmp(block + 4, "n+2", 4) == 0;
    return false;
}

// The companion that exists (the one of the same compression first); a
// refusal names the file given and what it lacks.
std::unique_ptr<NiftiSource> OpenCompanion(const std::string& path, const std::string& lacking) {
    const std::vector<std::string> companions = PairCompanions(path);
    // If neither companion exists, the first is still opened, so that the error names it.
    std::string chosen = companions.front();
    for (const std::string& companion : companions) {
        struct stat info {};
        if (::stat(companion.c_str(), &info) == 0) {
            chosen = companion;
            break;
        }
    }
    try {
        return NiftiSource::Open(chosen);
    } catch (const NiftiError& error) {
        throw NiftiError(path + ": " + lacking + " " + error.what());
    }
}

}  // namespace

std::vector<std::string> PairCompanions(const std::string& path) {
    const bool compressed = EndsWithNoCase(path, ".gz");
    // For "scan.HDR.gz" the stem is 11 - 3 = 8 long, "scan.HDR" turns into "scan.IMG", and the
    // result is "scan.IMG.gz", then "scan.IMG".
    const size_t stem = path.size() - (compressed ? 3 : 0);
    const std::string without_gz = path.substr(0, stem);
    if (!EndsWithNoCase(without_gz, ".hdr") && !EndsWithNoCase(without_gz, ".img")) return {};
    std::string other = without_gz;
    for (size_t i = other.size() - 3; i < other.size(); ++i) other[i] = CompanionLetter(other[i]);
    const std::string gz = compressed ? path.substr(stem) : std::string(".gz");
    return compressed ? std::vector<std::string>{other + gz, other}
                      : std::vector<std::string>{other, other + gz};
}

OpenedNifti OpenNiftiFiles(const std::string& path) {
    OpenedNifti opened;
    uint8_t block[kNifti2HeaderBlock] = {};
    if (PairCompanions(path).empty()) {
        opened.voxels = NiftiSource::Open(path);
        const size_t got = ReadHeaderBlock(*opened.voxels, block);
        opened.header = ParseNiftiHeader(block, got, path);
        opened.stream_at = static_cast<int64_t>(got);
        return opened;
    }
    if (IsHeaderName(path)) {
        std::unique_ptr<NiftiSource> header_file = NiftiSource::Open(path);
        const size_t got = ReadHeaderBlock(*header_file, block);
        // This must be known before parsing, since kPair refuses the single-file magic.
        if (SingleFileMagic(block, got)) {  // a .hdr that holds its voxels itself
            opened.header = ParseNiftiHeader(block, got, path);
            opened.voxels = std::move(header_file);
            opened.stream_at = static_cast<int64_t>(got);
            return opened;
        }
        opened.header = ParseNiftiHeader(block, got, path, NiftiStorage::kPair);
        opened.voxels = OpenCompanion(path, "the header of a .hdr/.img pair, without its voxels:");
        return opened;
    }
    std::unique_ptr<NiftiSource> header_file =
        OpenCompanion(path, "the voxels of a .hdr/.img pair, without its header:");
    const size_t got = ReadHeaderBlock(*header_file, block);
    // The name passed is the companion's, so a refused header is blamed on the .hdr and not on the
    // .img that was asked for.
    opened.header = ParseNiftiHeader(block, got, header_file->Path(), NiftiStorage::kPair);
    opened.voxels = NiftiSource::Open(path);
    return opened;
}

}  // namespace qv
