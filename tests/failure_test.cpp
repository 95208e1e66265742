// The failure line: its text, the system's text for an error code, and its sinks.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "failure.h"
#include "failure_win.h"

namespace {

// Asks Windows directly for the message, so the tests have an expected text that does not come
// from system_error_text. Ignoring inserts keeps marks such as %1 in the text, as no arguments are
// passed to fill them. A failed lookup gives length 0 and so an empty string.
std::wstring format_message(DWORD code, DWORD language) {
  wchar_t buffer[300];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, language,
                                buffer, 300, nullptr);
  // System messages usually end in "\r\n", so this normally drops two units. Testing the length
  // first keeps the index from going below zero when nothing was found.
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) {
    --length;
  }
  return {buffer, length};
}

// Copies the view before the full expression ends, so the text can outlive whatever
// system_error_text returned.
std::wstring text_of(std::uint32_t code) { return std::wstring(system_error_text(code).view()); }

TEST(SystemErrorText, IsTheSystemsMessageWithoutLineEnds) {
  const std::wstring text = text_of(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(text, format_message(ERROR_FILE_NOT_FOUND, 0x409));
  // Two empty strings would pass the comparison above, so the text must also hold something.
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos);
  // Inserts stay as they stand rather than failing the lookup.
  EXPECT_EQ(text_of(ERROR_BAD_EXE_FORMAT), format_message(ERROR_BAD_EXE_FORMAT, 0x409));
  EXPECT_NE(text_of(ERROR_BAD_EXE_FORMAT).find(L"%1"), std::wstring::npos);
}

TEST(SystemErrorText, FallsBackToTheNumberAndNamesAMissingCode) {
  EXPECT_EQ(text_of(999999), L"winapi error #999999");
  // The largest code shows that the number is printed as unsigned, not as -1.
  EXPECT_EQ(text_of(0xFFFFFFFF), L"winapi error #4294967295");
  EXPECT_EQ(text_of(0), L"invalid argument");
}

TEST(FailureLine, HasThePrefixAndOneLineFeed) {
  // The length covers 17 units of prefix, 4 of text and the line feed, 22 in all, with no room for
  // a null. The '?' filling would show up in the comparison if a unit were left unwritten.
  std::wstring line(failure_line_length(L"boom"), L'?');
  make_failure_line(L"boom", line.data());
  EXPECT_EQ(line, L"tavrin launcher: boom\n");
}

class TempFile : public testing::Test {
protected:
  void SetUp() override {
    wchar_t dir[MAX_PATH];
    wchar_t name[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, dir), 0U);
    // With 0 as the number, Windows picks an unused name and creates the empty file, which keeps
    // the name taken.
    ASSERT_NE(GetTempFileNameW(dir, L"fl", 0, name), 0U);
    path_ = name;
  }
  // Runs even if SetUp stopped early; path_ is then empty and the deletion merely fails. Tests
  // close their handles first, since they open them without delete sharing, which would block it.
  void TearDown() override { DeleteFileW(path_.c_str()); }
  std::string contents() const {
    const HANDLE file = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    // A single read must hold the whole file: 131072 bytes are enough for the longest line tested,
    // 29982 units of three bytes plus 18, or 89964 bytes.
    std::string bytes(1 << 17, '\0');
    DWORD read = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    // If the open or the read fails, read stays 0 and the result is empty.
    bytes.resize(read);
    return bytes;
  }
  std::wstring path_;
};

TEST_F(TempFile, FailureLineGoesToAFileAsUtf8InOneWrite) {
  const HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const std::wstring text = L"fork/exec C:\\\u00DCber\\node.exe: " + text_of(ERROR_FILE_NOT_FOUND);
  write_failure_line(file, text);
  CloseHandle(file);

  // The literal is split after \x9C because the "be" that follows would otherwise be taken as more
  // hex digits.
  const std::string expected_text =
      "tavrin launcher: fork/exec C:\\\xC3\x9C"
      "ber\\node.exe: ";
  std::string expected = expected_text;
  for (const wchar_t c : format_message(ERROR_FILE_NOT_FOUND, 0x409)) {
    expected += static_cast<char>(c);  // the system's texts are ASCII here
  }
  expected += '\n';
  EXPECT_EQ(contents(), expected);
}

// Short lines are made on the stack and long ones on the heap; both must arrive
// whole, in one piece, whatever the length in units or in UTF-8 bytes.
TEST_F(TempFile, FailureLinesOfEveryLengthArriveWhole) {
  const std::wstring prefix = L"tavrin launcher: ";
  // These lengths count the whole line, prefix and line feed included: 1024 leaves 1006 units for
  // the text.
  for (const std::size_t line_units : {1000U, 1023U, 1024U, 1025U, 1100U, 30000U}) {
    // These units take one, two and three bytes in UTF-8, so lines of equal length in units differ
    // in bytes.
    for (const wchar_t unit : {L'a', L'\u00DC', L'\u20AC'}) {
      const std::wstring text(line_units - prefix.size() - 1, unit);
      const HANDLE file =
          CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      write_failure_line(file, text);
      CloseHandle(file);

      const std::string unit_bytes = unit == L'a' ? "a" : (unit == L'\u00DC' ? "\xC3\x9C" : "\xE2\x82\xAC");
      std::string expected = "tavrin launcher: ";
      for (std::size_t i = 0; i < text.size(); ++i) {
        expected += unit_bytes;
      }
      expected += '\n';
      const std::string written = contents();
      // Comparing inside EXPECT_TRUE keeps strings of up to 90 KB out of the failure message; the
      // sizes are printed instead.
      EXPECT_TRUE(written == expected) << line_units << " units of U+" << std::hex << static_cast<int>(unit) << std::dec
                                       << ": " << written.size() << " bytes written, " << expected.size()
                                       << " expected";
    }
  }
}

TEST_F(TempFile, FailureLineReportsWhetherItWasWritten) {
  const std::wstring text = L"fork/exec C:\\node.exe: " + text_of(ERROR_FILE_NOT_FOUND);
  const HANDLE writable =
      CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(writable, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(write_failure_line(writable, text));
  CloseHandle(writable);
  const std::string written = contents();
  ASSERT_FALSE(written.empty());

  // A handle that cannot be written, as a GUI program gets from a caller's console.
  const HANDLE read_only =
      CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(read_only, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(write_failure_line(read_only, text));
  CloseHandle(read_only);
  // The refused write must leave the earlier line as it was.
  EXPECT_EQ(contents(), written);

  EXPECT_FALSE(write_failure_line(nullptr, text));
  EXPECT_FALSE(write_failure_line(INVALID_HANDLE_VALUE, text));
}

// Where the windowless launcher's line ends up, and whether it had to ask for its
// window station (which loads user32) to know.
TEST(FailureSink, IsStandardErrorOrABoxSomeoneCanAnswer) {
  constexpr std::uint32_t kVisible = WSF_VISIBLE;
  struct Case {
    const char* name;
    bool written;
    std::optional<std::uint32_t> session;
    // Only the WSF_VISIBLE bit decides: 0xFFFFFFFE sets all the others and still leads to nowhere.
    std::uint32_t station_flags;
    FailureSink sink;
    bool asks_station;
  };
  const Case cases[] = {
      {"written, desktop", true, 1, kVisible, FailureSink::standard_error, false},
      {"written, service", true, 0, 0, FailureSink::standard_error, false},
      {"not written, desktop", false, 1, kVisible, FailureSink::message_box, true},
      {"not written, second user's desktop", false, 2, kVisible, FailureSink::message_box, true},
      {"not written, hidden station", false, 1, 0, FailureSink::nowhere, true},
      {"not written, other station flags", false, 1, 0xFFFFFFFEU, FailureSink::nowhere, true},
      // Session 0 is never seen, even on a station marked visible (an
      // interactive service's, or WinSta0 there).
      {"not written, session 0, visible station", false, 0, kVisible, FailureSink::nowhere, false},
      {"not written, session unknown", false, std::nullopt, kVisible, FailureSink::message_box, true},
      {"not written, session unknown, hidden", false, std::nullopt, 0, FailureSink::nowhere, true},
  };
  for (const Case& c : cases) {
    bool asked = false;
    // The station flags come through a callback, so the test can see whether they were needed. A
    // written line or session 0 settles the sink without calling it.
    const FailureSink sink = failure_sink(c.written, c.session, [&] {
      asked = true;
      return c.station_flags;
    });
    EXPECT_EQ(sink, c.sink) << c.name;
    EXPECT_EQ(asked, c.asks_station) << c.name;
  }
}

}  // namespace
