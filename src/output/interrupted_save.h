// Finishing a save that a killed run left half put in place.
#pragma once

#include <string>

namespace qv::convert::output_detail {

// Finishes a save that a run killed while putting its files in place left in
// this folder (locked by the caller). It is rolled forward, not back: once
// the journal is complete, every new file of the save exists under its name
// or under its temporary name, so each name can be given exactly its new file
// (known by its inode), whichever way the killed run had come; rolling back
// could not be exact, since where the file system cannot exchange names an old
// file is already gone once its new one has replaced it. Doing it again after
// another kill is harmless: the journal goes last.
// Throws std::runtime_error when it cannot be finished.
void FinishInterruptedSave(int fd, const std::string& path);

}  // namespace qv::convert::output_detail
