/*
 * Converts frame lists between the forms they take: text as typed, arrays of strings or JSON
 * values, and the short form with ranges. Typed text goes through parse, which expands ranges and
 * refuses the whole text when one item is bad; compact goes the other way and folds runs again.
 * The "5 (1 to 6)" text of an animation is written by range_text and taken apart by
 * read_range_text, from which count gets its number. The functions share no state that changes.
 */
#include "core/frame_lists.h"

#include "core/render_settings.h"

#include <algorithm>
#include <charconv>
#include <regex>

namespace frame_lists {

// Looks at each run of digits by itself, so signs and separators play no part. Returns the first
// number that is too large as it was written, leading zeros included, or "" when there is none:
// "3,1048575" gives "1048575".
std::string first_above_blender_range(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const std::string number = text.substr(i, end - i);
    // Leading zeros say nothing of its size.
    const size_t first = std::min(number.find_first_not_of('0'), number.size());
    const std::string digits = number.substr(first);
    // The length is tested first, so that std::stol never sees more than nine digits and cannot
    // overflow.
    if (digits.size() > 9 || (!digits.empty() && std::stol(digits) > kLastBlenderFrame)) return number;
    i = end;
  }
  return "";
}

// "1, 3-5" gives 1, 3, 4, 5. Order and duplicates stay as typed. Empty text, "1,,2" and a comma at
// the end each leave an item without a number and are refused, as is "-5", whose "-" has nothing
// before it.
std::optional<std::vector<std::string>> parse(const std::string& text) {
  std::vector<std::string> frames;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos
                                                                      : comma - start);
    // A number, or two joined by "-"; blanks only around them, never inside
    // ("1 2" is no frame 12).
    std::vector<std::string> numbers(1);
    bool blank_after_digit = false;
    for (char c : item) {
      if (c == ' ') {
        blank_after_digit = !numbers.back().empty();
      } else if (c == '-') {
        numbers.emplace_back();
        blank_after_digit = false;
      } else if (c >= '0' && c <= '9' && !blank_after_digit) {
        // Only ASCII digits: Blender reads these texts as frame numbers.
        numbers.back() += c;
      } else {
        return std::nullopt;
      }
    }
    for (const auto& number : numbers)
      if (number.empty() || !first_above_blender_range(number).empty()) return std::nullopt;
    if (numbers.size() == 1) {
      frames.push_back(numbers[0]);
    } else if (numbers.size() == 2) {
      long first = std::stol(numbers[0]), last = std::stol(numbers[1]);
      // Refuses a huge range before the loop below would expand it.
      if (first > last || static_cast<size_t>(last - first) >= kMaxFrames) return std::nullopt;
      for (long frame = first; frame <= last; ++frame) frames.push_back(std::to_string(frame));
    } else {
      return std::nullopt;
    }
    // Tested after each item, since many small ranges can together exceed the limit.
    if (frames.size() > kMaxFrames) return std::nullopt;
    if (comma == std::string::npos) return frames;
    start = comma + 1;
  }
}

// With "," and "-", the frames 1, 2, 3, 5, 6 become "1-3,5,6". Elements that are not plain numbers
// are copied unchanged and end a run.
std::string compact(const std::vector<std::string>& frames, const std::string& separator,
                    const std::string& range_mark) {
  auto number = [](const std::string& frame, long& value) {
    // Leading zeros are refused, so "007" never disappears into a range; nine digits at most keep
    // std::stol from overflowing.
    if (frame.empty() || frame.size() > 9 || (frame.size() > 1 && frame[0] == '0')) return false;
    for (char c : frame)
      if (c < '0' || c > '9') return false;
    value = std::stol(frame);
    return true;
  };
  std::string out;
  for (size_t i = 0; i < frames.size();) {
    // A run of three or more frames that follow one another reads "a-b".
    size_t end = i + 1;
    long first = 0, value = 0;
    if (number(frames[i], first))
      while (end < frames.size() && number(frames[end], value) &&
             value == first + static_cast<long>(end - i))
        ++end;
    // A run of two is cut back to its first frame, and the next round handles the second.
    if (end - i < 3) end = i + 1;
    out += (out.empty() ? "" : separator) + frames[i];
    if (end > i + 1) out += range_mark + frames[end - 1];
    i = end;
  }
  return out;
}

std::string element_text(const json& frame) {
  std::string text = frame.is_string() ? frame.get<std::string>() : json_text::dump(frame);
  text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
  return text;
}

std::string blender_list(const json& frame_list) {
  std::vector<std::string> frames;
  for (const auto& frame : frame_list) frames.push_back(element_text(frame));
  return compact(frames, ",", "..");
}

std::string comma_joined(const std::vector<int>& frames) {
  std::string text;
  for (int frame : frames) text += (text.empty() ? "" : ",") + std::to_string(frame);
  return text;
}

std::string range_text(long long first, long long last) {
  return std::to_string(last - first + 1) + " (" + std::to_string(first) + " to " +
         std::to_string(last) + ")";
}

// Each part is read independently and keeps its default when it is not found. "5 (1 to 6)" gives
// count 5, range 1 to 6 and words "1 to 6"; the count is not compared with the range.
RangeText read_range_text(const std::string& text) {
  RangeText out;
  long long count = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), count).ec == std::errc() && count > 0)
    out.count = count;
  // Nine digits at most always fit the int that std::stoi returns.
  static const std::regex kRange("\\((-?[0-9]{1,9}) to (-?[0-9]{1,9})\\)$");
  std::smatch m;
  if (std::regex_search(text, m, kRange) &&
      std::stoi(m[1]) <= std::stoi(m[2]))
    out.range = std::make_pair(std::stoi(m[1]), std::stoi(m[2]));
  size_t open = text.find('('), close = text.rfind(')');
  if (open != std::string::npos && close != std::string::npos && open < close)
    out.words = text.substr(open + 1, close - open - 1);
  return out;
}

long long count(const json& entry, const json& frame_list) {
  if (frame_list.is_array()) return static_cast<long long>(frame_list.size());
  if (frame_list != "Animation" || !entry.is_object()) return 0;
  // A chosen scene renders its own range.
  if (render_settings::overrides_of(entry).contains("scene")) {
    const auto range = render_settings::animation_range(entry);
    // Widened before the subtraction so that it is not done in int; both ends count, so 1 to 6 is
    // 6 frames.
    return range ? static_cast<long long>(range->second) - range->first + 1 : 0;
  }
  if (!entry.contains("frames") || !entry["frames"].is_string()) return 0;
  return read_range_text(entry["frames"].get_ref<const std::string&>()).count;
}

}  // namespace frame_lists
