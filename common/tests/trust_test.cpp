// Where downloads land and under which names, and the install's seal on update instructions:
// a server-chosen name never reaches the folder of the instructions, and an instruction file is
// believed only as the install sealed it.
#include <windows.h>
#include <bcrypt.h>

#include <gtest/gtest.h>

#include <random>

#include "code_signature.h"
#include "digest.h"
#include "document_signature.h"
#include "document_signer.h"
#include "download_place.h"
#include "install_seal.h"
#include "test_paths.h"

using namespace qorvin::trust;
using qorvin::testing::ModuleDir;
using qorvin::testing::ReadFileBytes;
using qorvin::testing::ScratchDir;
using qorvin::testing::WriteFileBytes;

namespace {

bool IsHexName(const std::wstring& name, size_t digits) {
  if (name.size() < digits) return false;
  for (size_t i = 0; i < digits; ++i) {
    if (!((name[i] >= L'0' && name[i] <= L'9') || (name[i] >= L'a' && name[i] <= L'f'))) return false;
  }
  return true;
}

// SHA-256 of `data` straight from CNG, the reference for the hasher's own instruction path.
std::string CngSha256(const std::string& data) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[32];
  const bool ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
                  BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
                  BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                                                static_cast<ULONG>(data.size()), 0)) &&
                  BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
  if (hash) BCryptDestroyHash(hash);
  if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  return ok ? std::string(reinterpret_cast<const char*>(digest), sizeof digest) : std::string();
}

void WriteRow(const std::wstring& ini, const wchar_t* section, const wchar_t* key, const wchar_t* value) {
  WritePrivateProfileStringW(section, key, value, ini.c_str());
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, ini.c_str());
}

}  // namespace

// The hasher's SHA-256 (the processor's SHA instructions where it has them) against the known
// answer and against CNG, at every length around the block and padding edges, fed in uneven
// pieces that split blocks anywhere.
TEST(Digest, Sha256MatchesTheStandardAtEveryBlockEdgeInAnyPieces) {
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
            ToHex(DigestOf(DigestKind::kSha256, "abc", 3)));
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", ToHex(DigestOf(DigestKind::kSha256, "", 0)));
  std::mt19937 random(7);
  const size_t pieces[] = {1, 7, 63, 64, 65, 1000, 4096};
  for (size_t length : {1u, 3u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 1000u, (1u << 20) + 7}) {
    SCOPED_TRACE(length);
    std::string data(length, '\0');
    for (char& c : data) c = static_cast<char>(random());
    const std::string expected = CngSha256(data);
    ASSERT_EQ(32u, expected.size());
    EXPECT_EQ(ToHex(expected), ToHex(DigestOf(DigestKind::kSha256, data.data(), data.size())));
    Hasher hasher(DigestKind::kSha256);
    for (size_t at = 0, i = 0; at < data.size(); ++i) {
      const size_t piece = std::min(pieces[i % 7], data.size() - at);
      ASSERT_TRUE(hasher.Add(data.data() + at, piece));
      at += piece;
    }
    EXPECT_EQ(ToHex(expected), ToHex(hasher.Finish()));
  }
  if (!Sha256InstructionsUsed()) GTEST_LOG_(INFO) << "this processor has no SHA instructions: CNG was compared with itself";
}

TEST(DownloadPlace, ServerChosenNamesNeverLeaveTheKindsOwnFolder) {
  ScratchDir dir(L"dlp");
  const char* urls[] = {
      "http://ads.example/Qorvinia.ini",
      "http://ads.example/Qorvinia.ini.journal",
      "http://ads.example/..%5c..%5cProgram%5cQorvin.exe",
      "http://ads.example/a/b/c.png?x=../../y",
      "http://ads.example/",
  };
  std::wstring first;
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    const std::wstring path = PlaceDownload(dir.path(), DownloadKind::kAdvertisement, url, L".png");
    const std::wstring folder = dir / L"Qorvinia_Ads\\";
    ASSERT_EQ(folder, path.substr(0, folder.size()));
    const std::wstring name = path.substr(folder.size());
    EXPECT_EQ(36u, name.size());
    EXPECT_TRUE(IsHexName(name, 32));
    EXPECT_EQ(L".png", name.substr(32));
    EXPECT_NE(first, name);
    first = name;
  }
  // The same URL always gets the same name; the kinds do not share a folder.
  EXPECT_EQ(DownloadName("http://a/b", L""), DownloadName("http://a/b", L""));
  EXPECT_NE(DownloadFolder(dir.path(), DownloadKind::kAdvertisement),
            DownloadFolder(dir.path(), DownloadKind::kHallInstaller));
  EXPECT_EQ(L"", PlaceDownload(L"", DownloadKind::kHallInstaller, "http://a/b", L".exe"));
}

TEST(DownloadPlace, ExtensionsComeFromTheAllowedListOnly) {
  struct Case {
    const char* url;
    const wchar_t* expected;
  } const cases[] = {
      {"http://h/a.PNG", L".png"},           {"http://h/a.swf?v=1", L".swf"},
      {"http://h/a.exe", L".dat"},           {"http://h/a.png.exe", L".dat"},
      {"http://h/a.png:stream", L".dat"},    {"http://h/dir.png/file", L".dat"},
      {"http://h/noext", L".dat"},           {"http://h/a.jpg#frag", L".jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(c.expected, ExtensionFromUrl(c.url, L".png|.jpg|.swf", L".dat"));
  }
}

TEST(InstallSeal, AnInstructionFileIsBelievedOnlyAsItWasSealed) {
  ScratchDir dir(L"seal");
  const std::wstring ini = dir / L"Qorvinia.ini";
  WriteRow(ini, L"BasicInfo", L"DestPath", L"C:\\Box\\");
  WriteRow(ini, L"FileReplace", L"file_0.src", L"C:\\a");
  EXPECT_FALSE(InstructionFileSealed(ini));  // never sealed
  ASSERT_TRUE(SealInstructionFile(ini));
  EXPECT_TRUE(InstructionFileSealed(ini));
  EXPECT_FALSE(InstallSecretPath().empty());

  struct Change {
    const char* name;
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;
  } const changes[] = {
      {"a value changed", L"BasicInfo", L"DestPath", L"C:\\Other\\"},
      {"a line added", L"PackInstall", L"file_0.src", L"\\\\host\\share\\evil.exe"},
      {"a line removed", L"FileReplace", L"file_0.src", nullptr},
      {"the seal replaced", L"BasicInfo", L"Seal", L"00"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    ASSERT_TRUE(SealInstructionFile(ini));
    WriteRow(ini, change.section, change.key, change.value);
    EXPECT_FALSE(InstructionFileSealed(ini));
    // Whoever changes it on purpose seals it again.
    ASSERT_TRUE(SealInstructionFile(ini));
    EXPECT_TRUE(InstructionFileSealed(ini));
  }
  // Texts: the seal is keyed, so a hash of the text alone is not one.
  const std::string seal = SealOf("text", true);
  EXPECT_EQ(64u, seal.size());
  EXPECT_TRUE(SealMatches("text", seal));
  EXPECT_FALSE(SealMatches("text.", seal));
  EXPECT_FALSE(SealMatches("text", ""));
}

// Signatures of programs: the pinned publisher's intact program is trusted; every other program
// is refused with the reason that fits, and a single changed byte anywhere is enough.
TEST(CodeSignature, OnlyAnIntactProgramOfAPinnedPublisherIsTrusted) {
  ScratchDir dir(L"sig");
  std::string demoCert, foreignCert, signedBytes, foreignBytes, plainBytes;
  ASSERT_TRUE(ReadFileBytes(ModuleDir() + L"demo.crt", &demoCert));
  ASSERT_TRUE(ReadFileBytes(ModuleDir() + L"foreign.crt", &foreignCert));
  ASSERT_TRUE(ReadFileBytes(ModuleDir() + L"signed_by_demo.exe", &signedBytes));
  ASSERT_TRUE(ReadFileBytes(ModuleDir() + L"signed_by_foreign.exe", &foreignBytes));
  ASSERT_TRUE(ReadFileBytes(ModuleDir() + L"trust_test_program.exe", &plainBytes));
  const std::wstring demo = CertificateThumbprint(demoCert);
  const std::wstring foreign = CertificateThumbprint(foreignCert);
  ASSERT_EQ(64u, demo.size());
  ASSERT_NE(demo, foreign);
  // Pins as people write them: upper case, colons, several in a list.
  std::wstring loud;
  for (size_t i = 0; i < demo.size(); ++i) {
    loud += static_cast<wchar_t>(towupper(demo[i]));
    if (i % 2 && i + 1 < demo.size()) loud += L':';
  }
  const std::wstring pins = L"00ff; " + loud + L", " + std::wstring(64, L'1');

  // A byte of the program's code (past the headers, before the signature) and one of the
  // signature itself.
  std::string changedCode = signedBytes;
  changedCode[plainBytes.size() / 2] ^= 0x01;
  std::string changedSignature = signedBytes;
  changedSignature[signedBytes.size() - 40] ^= 0x01;
  std::string appended = signedBytes + std::string(16, 'x');
  std::string cut = signedBytes.substr(0, signedBytes.size() - 100);
  // A large signed program, and the same with one byte changed deep in its data (past the first
  // blocks the reader hands over).
  std::string largeBytes;
  ASSERT_TRUE(ReadFileBytes(ModuleDir() + L"signed_large.exe", &largeBytes));
  ASSERT_GT(largeBytes.size(), 40u << 20);
  std::string largeChanged = largeBytes;
  largeChanged[(36u << 20) + 3] ^= 0x01;

  struct Case {
    const char* name;
    const std::string* bytes;
    std::wstring pinned;
    CodeVerdict verdict;
  } const cases[] = {
      {"signed by the pinned publisher", &signedBytes, pins, CodeVerdict::kTrusted},
      {"signed, nothing pinned", &signedBytes, L"", CodeVerdict::kUnknownPublisher},
      {"signed by another publisher", &foreignBytes, pins, CodeVerdict::kUnknownPublisher},
      {"the other publisher pinned instead", &signedBytes, foreign, CodeVerdict::kUnknownPublisher},
      {"not signed", &plainBytes, pins, CodeVerdict::kNotSigned},
      {"one byte of code changed", &changedCode, pins, CodeVerdict::kBadDigest},
      {"one byte of the signature changed", &changedSignature, pins, CodeVerdict::kBadSignature},
      {"bytes after the signature", &appended, pins, CodeVerdict::kBadSignature},
      {"the signature cut short", &cut, pins, CodeVerdict::kBadSignature},
      {"a large program signed by the pinned publisher", &largeBytes, pins, CodeVerdict::kTrusted},
      {"a large program with one byte of its data changed", &largeChanged, pins, CodeVerdict::kBadDigest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = dir / L"program.exe";
    ASSERT_TRUE(WriteFileBytes(path, *c.bytes));
    const CodeCheck check = CheckCodeSignature(path, c.pinned);
    EXPECT_EQ(static_cast<int>(c.verdict), static_cast<int>(check.verdict)) << CodeVerdictText(check.verdict);
    if (c.verdict == CodeVerdict::kTrusted) {
      EXPECT_EQ(demo, check.signer);
    }
  }
  EXPECT_EQ(static_cast<int>(CodeVerdict::kUnreadable),
            static_cast<int>(CheckCodeSignature(dir / L"missing.exe", pins).verdict));
  ASSERT_TRUE(WriteFileBytes(dir / L"text.exe", std::string(4096, 'M')));
  EXPECT_EQ(static_cast<int>(CodeVerdict::kUnreadable), static_cast<int>(CheckCodeSignature(dir / L"text.exe", pins).verdict));
}

// Documents: valid only with a signature of exactly these bytes under exactly the pinned key, in
// either of the two forms a server may send.
TEST(DocumentSignature, OnlyTheKeysSignatureOfTheseBytesIsValid) {
  qorvin::testing::DocumentSigner signer, other;
  ASSERT_TRUE(signer.ok());
  ASSERT_TRUE(other.ok());
  const std::string document = "<update_info><mode>1</mode></update_info>";
  const std::string hex = signer.Sign(document);
  ASSERT_EQ(128u, hex.size());
  std::string raw;
  for (size_t i = 0; i < hex.size(); i += 2) raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  const std::wstring key = signer.PublicKeyHex();
  EXPECT_TRUE(DocumentSignatureValid(document, hex, key));
  EXPECT_TRUE(DocumentSignatureValid(document, hex + "\r\n", key));
  EXPECT_TRUE(DocumentSignatureValid(document, raw, key));
  std::string flipped = raw;
  flipped[10] ^= 1;
  struct Case {
    const char* name;
    std::string document, signature;
    std::wstring key;
  } const cases[] = {
      {"another document", document + " ", hex, key},
      {"another key", document, hex, other.PublicKeyHex()},
      {"a changed signature", document, flipped, key},
      {"no signature", document, "", key},
      {"a signature cut short", document, hex.substr(0, 120), key},
      {"not hex", document, std::string(128, 'z'), key},
      {"a key that is no point", document, hex, std::wstring(130, L'0')},
      {"no key", document, hex, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DocumentSignatureValid(c.document, c.signature, c.key));
  }
  EXPECT_EQ("http://h/a/b.xml.sig", SignatureUrl("http://h/a/b.xml"));
  EXPECT_EQ("http://h/check.fcg.sig?ver=1&type=0", SignatureUrl("http://h/check.fcg?ver=1&type=0"));
}
