/*
 * Parses the answer as one BSON document, copying out its first element's binary value; the
 * payload is emptied on entry and again on failure.
 */
#include "update/KVBsonAnswer.h"

#include <bson/bson.h>

#include <cstdint>
#include <limits>

bool ReadBsonFirstBinary(const std::string& answer, std::string& payload)
{
    payload.clear();
    // Five bytes is the smallest document: a four-byte length and the closing zero.
    if (answer.size() < 5 || answer.size() > std::numeric_limits<int32_t>::max())
        return false;
    bson_t document;
    if (!bson_init_static(&document, reinterpret_cast<const uint8_t*>(answer.data()), answer.size()))
        return false;
    bson_iter_t iter;
    if (!bson_iter_init(&iter, &document))
        return false;
    // Every top-level element must lie inside the document, without walking
    // into nested documents (no recursion over outside data).
    bool first = true;
    bool found = false;
    while (bson_iter_next(&iter)) {
        if (first && BSON_ITER_HOLDS_BINARY(&iter)) {
            bson_subtype_t subtype;
            uint32_t length = 0;
            const uint8_t* data = nullptr;
            bson_iter_binary(&iter, &subtype, &length, &data);
            // Empty binary data is a success with an empty payload.
            if (length == 0) {
                found = true;
            } else if (data) {
                payload.assign(reinterpret_cast<const char*>(data), length);
                found = true;
            }
        }
        first = false;
    }
    // err_off stays 0 when the elements simply run out; damage after the first element also
    // discards a payload already copied.
    if (iter.err_off != 0 || !found) {
        payload.clear();
        return false;
    }
    return true;
}
