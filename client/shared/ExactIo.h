// Reading and writing an exact number of bytes through a descriptor: the
// loops over short transfers and interruptions that every writer of a file
// needs, in one place.
#pragma once

#include <cstddef>

// Writes all `size` bytes. False with errno set when a write fails; a write
// that takes nothing is EIO, never a silent success or an endless loop.
bool WriteExact(int fd, const void* data, size_t size);

// Reads exactly `size` bytes. False with errno set when a read fails; a file
// that ends first is EIO (a short file is an error, not the end of data).
bool ReadExact(int fd, void* data, size_t size);
