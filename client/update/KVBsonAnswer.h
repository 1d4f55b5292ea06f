// The update service's binary answers: a BSON document whose first element
// carries the bytes (a file's MD5, a piece of a file) as binary data.
#pragma once

#include <string>

// The binary payload of the document's first element (its name is not
// looked at). False when the answer is no well-formed BSON document (the
// top-level elements are checked, nested ones are skipped by their length)
// or its first element holds no binary data.
bool ReadBsonFirstBinary(const std::string& answer, std::string& payload);
