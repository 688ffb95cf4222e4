// Frame lists in every form the program reads or writes them: what the user
// types in the frame dialog, the compact text a row shows, the list Blender
// takes after --render-frame, and the text of an animation's range that a
// queue entry keeps ("250 (1 to 250)").
#pragma once

#include "core/json_text.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace frame_lists {

// The most frames one list may hold.
inline constexpr size_t kMaxFrames = 100000;
// The last frame Blender can render (its MAXFRAME); it clamps a higher one
// and renders another frame in its place.
inline constexpr long kLastBlenderFrame = 1048574;

// The frame texts typed as "1, 40,50-52": split at commas, each element a run
// of the digits 0 to 9 or a range "a-b" (a <= b) that gives every frame from a
// to b; blanks may stand around numbers but not inside them. Nothing when any
// element fails, a frame is above kLastBlenderFrame or the list would hold
// more than kMaxFrames frames.
std::optional<std::vector<std::string>> parse(const std::string& text);
// The first number in `text` above kLastBlenderFrame, as typed; "" when none
// (to tell the user why parse refused the text).
std::string first_above_blender_range(const std::string& text);

// The frames joined by `separator`, a run of three or more frames that follow
// one another written "a-b" ("1,5,10-20"), or with another `range_mark`
// between its ends.
std::string compact(const std::vector<std::string>& frames, const std::string& separator,
                    const std::string& range_mark = "-");

// One element of a stored frame list as Blender is given it: a string as it
// is, another value in its JSON text, without double quotes.
std::string element_text(const json& frame);

// A stored frame list (an array) as Blender's --render-frame takes it: its
// elements joined by commas, runs of three or more in Blender's range form,
// "1,3,5,10..30000", so that a long animation stays a short argument.
std::string blender_list(const json& frame_list);

// Frame numbers joined by commas, "1,3,5".
std::string comma_joined(const std::vector<int>& frames);

// The text of an animation's range that a queue entry keeps: how many frames,
// then the range, "250 (1 to 250)" for the frames 1 to 250.
std::string range_text(long long first, long long last);

// What a range text says, each part read on its own (a session file written
// by hand may hold a count that does not match its range).
struct RangeText {
  long long count = 0;  // the number it begins with, 0 when none or not above 0
  // The first and last frame of "(first to last)" at its end, each of at most
  // nine digits, first <= last.
  std::optional<std::pair<int, int>> range;
  std::string words;  // what stands between its first "(" and its last ")"
};
RangeText read_range_text(const std::string& text);

// How many frames `frame_list` asks of the queue entry `entry`: the list's
// length, or for "Animation" the count its range text begins with (the chosen
// scene's range when the project has one); 0 when that cannot be told.
long long count(const json& entry, const json& frame_list);

}  // namespace frame_lists
