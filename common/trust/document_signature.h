// Detached signatures of the documents that name code or its checksums (the update check's
// answer, the PC game and emulator information documents). When the install pins a document key
// ([Trust] DocumentKey: an ECDSA P-256 public key), such a document is believed only with a valid
// signature served beside it, at SignatureUrl(its URL); without a pinned key documents are taken
// as the servers send them.
//
// A signature is the ECDSA P-256 signature of the SHA-256 of the document's bytes: 64 bytes, r
// then s, each big-endian, sent as they are or as 128 hexadecimal digits. The key is 65 bytes, an
// uncompressed point (0x04, X, Y), written as 130 hexadecimal digits.
#pragma once

#include <string>

namespace qorvin::trust {

// Where a document's signature is served: ".sig" appended to the URL's path, before its query.
std::string SignatureUrl(const std::string& url);

// The pinned document key of the install's settings; "" when none is pinned.
std::wstring PinnedDocumentKey();

// Whether `signature` is a valid signature of `document` under `keyHex`. A malformed key or
// signature is simply not valid.
bool DocumentSignatureValid(const std::string& document, const std::string& signature, const std::wstring& keyHex);

}  // namespace qorvin::trust
