/*
 * Checks ProbeReportReader, which rebuilds the records that a probe process sends from chunks of
 * bytes of any size. take() is fed bytes in order and returns true when the chunk completes a call
 * record. Text records are copied to the error stream as they arrive. result() combines what was
 * read with the timeout flag and the exit status into an IsolatedProbeResult. That result gives
 * how the probe ended, the last call begun, a code, and values that survive only when the probe
 * returned.
 */
#include "platform/opengl_probe_report.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

// The records a probe process sends on its way through a successful probe
// that wrote one line of its own.
std::string successful_probe() {
  // Call records mark the steps, the text record carries a line that the probe printed, value
  // records carry the strings it found, and the returned record ends the stream.
  return call_record("LoadLibraryA") + call_record("SetPixelFormat") +
         text_record("OGL SetPixelFormat(1) failed, err=6\n") + call_record("glGetString") +
         value_record("OGLVendor", "V") + value_record("OGLVersion", "1.1 x") +
         call_record("FreeLibrary") + returned_record();
}

TEST(ProbeReportReader, RecordsSplitAnywhereReadAsWhole) {
  const std::string records = successful_probe();
  // Sizes 1, 2, 3 and 7 cut the records at many different places; 1000 passes the whole stream at
  // once.
  for (std::size_t piece : {1u, 2u, 3u, 7u, 1000u}) {
    SCOPED_TRACE(piece);
    std::ostringstream errors;
    ProbeReportReader reader(errors);
    bool calls_began = false;
    for (std::size_t at = 0; at < records.size(); at += piece) {
      // The OR keeps the flag true once any chunk completed a call, since later chunks may
      // complete none.
      calls_began =
          reader.take(records.data() + at, std::min(piece, records.size() - at)) || calls_began;
    }
    EXPECT_TRUE(calls_began);
    EXPECT_EQ(errors.str(), "OGL SetPixelFormat(1) failed, err=6\n");
    // Neither timed out nor failing: here the returned record alone decides the end.
    const IsolatedProbeResult result = reader.result(false, 0);
    EXPECT_EQ(result.end, IsolatedProbeEnd::kReturned);
    EXPECT_EQ(result.values, (Values{{"OGLVendor", "V"}, {"OGLVersion", "1.1 x"}}));
  }
}

TEST(ProbeReportReader, OnlyACallRecordCountsAsACallBeginning) {
  std::ostringstream errors;
  ProbeReportReader reader(errors);
  const std::string half_call = call_record("wglCreateContext");
  // Three bytes leave the call record unfinished, so no call has begun yet.
  EXPECT_FALSE(reader.take(half_call.data(), 3));
  // The rest completes it, and only then is true returned.
  EXPECT_TRUE(reader.take(half_call.data() + 3, half_call.size() - 3));
  const std::string others = text_record("x") + value_record("OGLVendor", "V") + returned_record();
  // Text, value and returned records never report a call beginning.
  EXPECT_FALSE(reader.take(others.data(), others.size()));
}

TEST(ProbeReportReader, AProbeThatDidNotReturnNamesItsLastCall) {
  const std::string before_strings = call_record("LoadLibraryA") + call_record("wglCreateContext");
  const std::string after_strings = before_strings + call_record("glGetString") +
                                    value_record("OGLVendor", "V") +
                                    call_record("wglDeleteContext");
  // For a fault the exit status is passed through as the code; the timeouts here give 0. The call
  // named is the last call record read, or "the probe's start" when none was.
  struct Case {
    std::string records;
    bool timed_out;
    std::uint32_t exit_status;
    IsolatedProbeEnd end;
    std::string call;
    std::uint32_t code;
  } cases[] = {
      {before_strings, false, 0xC0000005, IsolatedProbeEnd::kFaulted, "wglCreateContext",
       0xC0000005},
      {before_strings, true, 0, IsolatedProbeEnd::kTimedOut, "wglCreateContext", 0},
      // Values the probe sent before it failed are dropped.
      {after_strings, false, 0xC000001D, IsolatedProbeEnd::kFaulted, "wglDeleteContext",
       0xC000001D},
      {after_strings, true, 0, IsolatedProbeEnd::kTimedOut, "wglDeleteContext", 0},
      // An end with no call begun, whatever the status.
      {"", false, 0, IsolatedProbeEnd::kFaulted, "the probe's start", 0},
      {"", true, 0, IsolatedProbeEnd::kTimedOut, "the probe's start", 0},
      // Once it returned, a hang or a fault on the way out changes nothing.
      {after_strings + returned_record(), true, 0, IsolatedProbeEnd::kReturned, "", 0},
      {after_strings + returned_record(), false, 0xC0000005, IsolatedProbeEnd::kReturned, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call + (c.timed_out ? " timed out" : " ended"));
    std::ostringstream errors;
    ProbeReportReader reader(errors);
    reader.take(c.records.data(), c.records.size());
    const IsolatedProbeResult result = reader.result(c.timed_out, c.exit_status);
    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(result.call, c.call);
    EXPECT_EQ(result.code, c.code);
    // Values are kept for a returned probe and emptied for every other end.
    EXPECT_EQ(result.values.empty(), c.end != IsolatedProbeEnd::kReturned);
  }
}

}  // namespace
