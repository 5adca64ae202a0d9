// Reads an executable's version block the way Windows' own properties page does,
// through GetFileVersionInfoW and VerQueryValueW, and compares it with what the
// launcher must carry.
//
//   version_query <executable> <40-digit source revision>
//
// Prints one line per failed check and a closing "N passed, N failed"; exits 1 on
// any failure and 2 when the block cannot be read at all.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

int passed = 0;
int failed = 0;

void Check(bool ok, const std::wstring& what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    std::fwprintf(stderr, L"FAIL: %ls\n", what.c_str());
  }
}

struct Block {
  std::vector<unsigned char> data;

  // The value at `path`, or false when the block has none.
  bool Query(const std::wstring& path, void** value, UINT* length) const {
    *value = nullptr;
    *length = 0;
    return VerQueryValueW(data.data(), path.c_str(), value, length) && *value != nullptr;
  }
};

std::wstring Hex(unsigned value) {
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%04X", value);
  return text;
}

void CheckFixedPart(const Block& block) {
  void* value;
  UINT length;
  if (!block.Query(L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    Check(false, L"\"\\\" gives no VS_FIXEDFILEINFO");
    return;
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  Check(fixed->dwSignature == 0xFEEF04BD, L"fixed part: signature");
  Check(fixed->dwFileVersionMS == 0x00010000 && fixed->dwFileVersionLS == 0,
        L"fixed part: file version is not 1.0.0.0");
  Check(fixed->dwProductVersionMS == 0x00010000 && fixed->dwProductVersionLS == 0,
        L"fixed part: product version is not 1.0.0.0");
}

void CheckTranslation(const Block& block) {
  void* value;
  UINT length;
  if (!block.Query(L"\\VarFileInfo\\Translation", &value, &length)) {
    Check(false, L"\"\\VarFileInfo\\Translation\" not found");
    return;
  }
  if (length != 2 * sizeof(WORD)) {
    Check(false, L"Translation holds " + std::to_wstring(length) + L" bytes, not one pair (4)");
    return;
  }
  const auto* pair = static_cast<const WORD*>(value);
  Check(pair[0] == 0x0000 && pair[1] == 0x04B0,
        L"Translation is " + Hex(pair[0]) + L"/" + Hex(pair[1]) + L", not 0x0000/0x04B0");
}

void CheckStrings(const Block& block, const std::wstring& revision) {
  const struct {
    const wchar_t* key;
    std::wstring value;
  } expected[] = {
      {L"CompanyName", L"Tarvo.Kestrun"},
      {L"FileDescription", L"Tarvo.Kestrun"},
      {L"FileVersion", L"1.0.0.0"},
      {L"InternalName", L"Tarvo.Kestrun.dll"},
      {L"LegalCopyright", L" "},
      {L"OriginalFilename", L"Tarvo.Kestrun.dll"},
      {L"ProductName", L"Tarvo.Kestrun"},
      {L"ProductVersion", L"1.0.0+" + revision},
      {L"Assembly Version", L"1.0.0.0"},
  };
  for (const auto& [key, want] : expected) {
    void* value;
    UINT length;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + key;
    if (!block.Query(path, &value, &length)) {
      Check(false, L"\"" + path + L"\" not found");
      continue;
    }
    const std::wstring got(static_cast<const wchar_t*>(value));
    Check(got == want, L"\"" + path + L"\" reads \"" + got + L"\", not \"" + want + L"\"");
    // The stored length counts the terminating NUL.
    Check(length == want.size() + 1, L"\"" + path + L"\" has length " +
                                         std::to_wstring(length) + L", not " +
                                         std::to_wstring(want.size() + 1));
  }

  // US English with Unicode is what most programs carry; this one has no such table.
  for (const wchar_t* key : {L"ProductVersion", L"LegalCopyright"}) {
    void* value;
    UINT length;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + key;
    Check(!block.Query(path, &value, &length) || length == 0, L"\"" + path + L"\" was found");
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fwprintf(stderr, L"usage: version_query <executable> <source revision>\n");
    return 2;
  }
  const std::wstring revision = argv[2];
  if (revision.size() != 40 || revision.find_first_not_of(L"0123456789abcdef") != revision.npos) {
    std::fwprintf(stderr, L"not a 40-digit revision: %ls\n", revision.c_str());
    return 2;
  }

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
  Block block;
  block.data.resize(size);
  if (size == 0 || !GetFileVersionInfoW(argv[1], 0, size, block.data.data())) {
    std::fwprintf(stderr, L"%ls: no version information (error %lu)\n", argv[1], GetLastError());
    return 2;
  }

  CheckFixedPart(block);
  CheckTranslation(block);
  CheckStrings(block, revision);

  std::wprintf(L"%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
