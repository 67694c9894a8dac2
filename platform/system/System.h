#pragma once
// Operating-system queries and temporary files.
#include <cstdint>
#include <string>

// Number of logical processors (at least 1).
int GetProcessorCount();
// Physical memory in bytes, and memory currently available, from sysconf.
uint64_t GetPhysicalMemory();
uint64_t GetAvailablePhysicalMemory();
// The system temporary folder (TMPDIR, else /tmp), with a trailing '/'.
std::string GetTempFolder();

// Creates a new file exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600) named
// Folder + Descriptor + "-" + eight upper-case hex digits + ".tmp", retrying with new digits while the
// name is taken. Folder empty means GetTempFolder(). Answers the open descriptor (read/write) and the
// name, or -1 when no file could be created.
int CreateExclusiveTempFile(const std::string& Folder, const std::string& Descriptor, std::string& FileName);
// Creates a file without a name in Folder (GetTempFolder() when empty), read/write, mode 0600: it lives
// as long as a descriptor or mapping of it, so nothing of it outlives the process however the process
// ends. Where the file system makes no unnamed files, a file made exclusively is unlinked at once. Answers
// the descriptor, or -1 with errno set.
int CreateUnnamedTempFile(const std::string& Folder);
// The eight random digits of a temporary name.
std::string RandomHex8();

// Milliseconds from an arbitrary fixed point, monotonic.
uint64_t GetTickCount64();
void Sleep(uint32_t Milliseconds);
