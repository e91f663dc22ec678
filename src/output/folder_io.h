// The system calls of the output, with their retries and their messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qv::convert::output_detail {

// "cannot WHAT PATH: reason", with a hint where the limit of open files was reached.
std::string Failure(const std::string& what, const std::string& path, int error);

// Writes all bytes, going on after partial writes and interruptions.
bool WriteAll(int fd, std::span<const uint8_t> bytes, int& error);

// renameat2 with RENAME_EXCHANGE: both names stay, their files change places.
// Replacing a file this way spares the flush that some file systems make
// when a rename replaces a file.
int ExchangeAt(int dirfd, const std::string& a, const std::string& b);

// The file system (or kernel) cannot exchange names.
bool ExchangeUnsupported(int error);

// Reads a regular file of at most 64 MiB, not through a link.
bool ReadSmallFile(int dirfd, const char* name, std::string& text, int& error);

}  // namespace qv::convert::output_detail
