// The body of an upload post: a batch of row objects as compact JSON text,
// its texts converted from the ANSI code page to UTF-8.
#pragma once

#include <rapidjson/document.h>

#include <string>

std::string MakeUploadBody(const rapidjson::Value& batch);
