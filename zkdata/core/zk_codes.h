// Numeric codes of the variant data library: the value types, integer widths, formats and flags
// of a node, and the result codes that the codecs return and the COM entry points store as the
// thread's last error. Portable: no platform header.
#pragma once

#include <cstdint>

namespace zk::encoding {

enum ZKDATA_TYPE : uint32_t {
  ZKDATA_NONE = 0,
  ZKDATA_STR = 1,
  ZKDATA_INT = 2,
  ZKDATA_LIST = 3,
  ZKDATA_MAP = 4,
};

enum ZKDATA_SUB_TYPE : uint32_t {
  ZKDATA_SUB_NONE = 0,
  ZKDATA_SI8 = 1,
  ZKDATA_UI8 = 2,
  ZKDATA_SI16 = 3,
  ZKDATA_UI16 = 4,
  ZKDATA_SI32 = 5,
  ZKDATA_UI32 = 6,
  ZKDATA_SINT = 7,
  ZKDATA_UINT = 8,
  ZKDATA_SI64 = 9,
  ZKDATA_UI64 = 10,
  ZKDATA_DATA = 11,
  ZKDATA_TEXT = 12,
};

enum ZKDATA_FORMAT : uint8_t {
  ZKDATA_FORMAT_BIN = 0,
  ZKDATA_FORMAT_XML = 1,
  ZKDATA_FORMAT_BEN = 2,
  ZKDATA_FORMAT_JSON = 3,
  ZKDATA_FORMAT_HTTP = 4,
  ZKDATA_FORMAT_INI = 5,
  ZKDATA_FORMAT_LOG = 255,
};

enum ZKDATA_FLAG : uint32_t {
  ZKDATA_BIN_NO_STRUCT_SIZE = 0x1,
  ZKDATA_BIN_HEX_STRING = 0x2,
  ZKDATA_BIN_BIG_ENDIAN = 0x4,
  ZKDATA_XML_TRIM = 0x1000,
  ZKDATA_XML_ELEMENTS = 0x2000,
  ZKDATA_XML_GBK = 0x4000,
  ZKDATA_LOG_KEEP_TEXT = 0x1000000,
  ZKDATA_LOG_IPV4 = 0x2000000,
  ZKDATA_HTTP_NO_BODY = 0x10000000,
  ZKDATA_FLAG_ALL = 0xFFFFFFFF,
};

// Result codes. 0 is success.
namespace code {
constexpr uint32_t kOk = 0;
constexpr uint32_t kBadArgument = 20100001;       // bad argument; format not en/decodable
constexpr uint32_t kBufferTooSmall = 20100006;    // CppEncode: caller's buffer too small
constexpr uint32_t kJsonChar = 20100007;          // JSON: a quote in a written string, a stray character read
constexpr uint32_t kXmlAfterEnd = 20100008;       // XML: an element after the document ended
constexpr uint32_t kOutOfMemory = 20100009;       // an allocation failed
constexpr uint32_t kNotImplemented = 20100013;    // reserved operations
constexpr uint32_t kBadNode = 25000001;           // NONE/unknown node, or INT width not encodable
constexpr uint32_t kEmptyStruct = 25000002;       // BIN: map without entries, struct size 0, first field missing
constexpr uint32_t kMissingKey = 25000003;        // insertion order names a key the map lacks
constexpr uint32_t kOverLimit = 25000004;         // a length, count or nesting depth above its limit
constexpr uint32_t kStreamFailure = 25000005;     // short read, premature end, write failure
constexpr uint32_t kNoField = 25000006;           // BIN decode: not one byte where a field starts
constexpr uint32_t kListElement = 25000007;       // BIN decode: an element of a list failed
constexpr uint32_t kXmlParse = 25000008;          // XML: the parser reported an error
constexpr uint32_t kXmlEncoding = 25000009;       // XML: a declared encoding that cannot be read
constexpr uint32_t kXmlItemOutsideMap = 25000010; // XML typed: "item" whose parent is no map
constexpr uint32_t kXmlItemWithoutKey = 25000011; // XML typed: "item" without a "key"
constexpr uint32_t kXmlUnknownElement = 25000012; // XML typed: an element other than zk_data/item
constexpr uint32_t kUnexpectedChar = 25000017;    // BEN decode: unexpected character
constexpr uint32_t kBadHexString = 25000020;      // BIN encode: hex string that is not hexadecimal
constexpr uint32_t kMalformed = 25000021;         // JSON, HTTP, INI: a malformed token, line or structure
constexpr uint32_t kXmlTwoRoots = 25000022;       // XML elements: a second element at the top
}  // namespace code

// Trees nest no deeper than this in any codec; real data stays far below it, and the bound
// keeps hostile input from exhausting the stack.
constexpr int kMaxNestingDepth = 512;

}  // namespace zk::encoding
