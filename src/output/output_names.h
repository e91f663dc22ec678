// The names in a New_DICOM folder: the new files, the temporaries they are
// written under first, and the journal of a save being put in place.
#pragma once

#include <string>

namespace qv::convert {

inline constexpr const char* kOutputFolder = "New_DICOM";

// The template's folder, then New_DICOM, then the template's file name, with
// ".dcm" appended unless the name already ends in ".dcm" (case counts: IM1
// and IM1.dcm give IM1.dcm, IM1.DCM gives IM1.DCM.dcm).
std::string OutputPath(const std::string& template_path);
// The same into the folder named folder_name beside the template.
std::string OutputPath(const std::string& template_path, const std::string& folder_name);

// Why folder_name cannot name the output folder, or the empty text: it must be
// one plain folder name beside the templates (not empty, not "." or "..", no
// '/', no control character, not starting with '-', at most 255 bytes).
std::string OutputFolderNameProblem(const std::string& folder_name);

// The temporary files of a run are named ".quorvane-TOKEN-N.part": TOKEN is
// 16 hexadecimal digits drawn once per process, N counts the run's files.
inline constexpr const char* kTemporaryPrefix = ".quorvane-";
inline constexpr const char* kTemporaryEnd = ".part";

// True for a name of exactly that form; only such files are swept as
// leftovers of a killed run.
bool IsTemporaryName(const std::string& name);

// True for the names earlier builds gave their temporaries (".NAME.PID.N.part"):
// a journal those builds left still names them, and is still finished; they
// are never swept.
bool IsPreviousTemporaryName(const std::string& name);

// The hidden file in a New_DICOM that lists a save being put in place: each
// output name, its temporary name and the inode of its new file. It is
// complete and on disk before the first file changes places and goes only
// when all have; a run killed in between leaves it, and the next run to lock
// the folder finishes that save before anything else.
inline constexpr const char* kCommitJournalName = ".quorvane-commit.journal";

namespace output_detail {

// A new temporary name, ".quorvane-<run token>-<counter>.part".
std::string TemporaryName();

}  // namespace output_detail
}  // namespace qv::convert
