// The learn page: category boxes four to a row, video rows, links and hover
// colours, the thumbnail cache in img/learn and what is written back to
// learn.json.
#include "content_fixture.h"

#include "core/json_text.h"
#include "store_functions.h"
#include "widgets/learn_page.h"

#include <algorithm>
#include <regex>

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// With no local_img field the entry has no cached picture, so drawing it has to work out an
// address from the url and fetch.
json video(const std::string& url) { return json{{"url", url}}; }
// The file in img/learn has the bare video id as its name, with no extension. Having local_img at
// all is enough to keep the page from fetching, even when that file is gone.
json cached_video(const std::string& id) {
  return json{{"url", "https://www.youtube.com/watch?v=" + id}, {"local_img", id}};
}
// A video whose thumbnail is cached in assets/img/learn.
const std::string kCachedId = "Qx7bN2kLp0A";

// The tests reach widgets by position and by name, so the helpers below hold the page's layout in
// one place: header then body, a heading in each category box, and the button before the title in
// each video frame.
class LearnPage : public ContentTest {
 protected:
  // The data goes through the file in both directions, so comparing the result with the argument
  // shows what the page wrote back. Nothing is cleared first: a test that draws twice must destroy
  // the page's children in between, or body() would still find the old one.
  json draw(const json& learn) {
    write_file("learn.json", json_text::dump(learn));
    widgets::draw_learn(page);
    return read_json_file("learn.json");
  }
  std::string body() const { return tk::children(page).at(1); }
  // A category's name is lower-cased in widget names, so callers pass "rendering" for the key
  // "Rendering". The box and the heading inside it share one name, a level apart.
  std::string box(const std::string& cat) const { return tk::child(body(), cat + "_category"); }
  std::string heading(const std::string& cat) const {
    return tk::child(box(cat), cat + "_category");
  }
  // The video frames of a category box, in order.
  std::vector<std::string> video_frames(const std::string& cat) const {
    std::vector<std::string> frames;
    // Whatever is not the heading is a video's row, and the frame with button and title is the
    // row's first child.
    for (const auto& w : tk::children(box(cat)))
      if (w != heading(cat)) frames.push_back(tk::children(w).at(0));
    return frames;
  }
  std::string thumbnail_button(const std::string& frame) const { return tk::children(frame).at(0); }
  std::string title_label(const std::string& frame) const { return tk::children(frame).at(1); }
  void serve_thumbnail(const std::string& id, const std::string& bytes) {
    server.set("/vi/" + id + "/mqdefault.jpg", {200, bytes});
  }
};

TEST_F(LearnPage, BoxesStandFourToARowFromColumnOne) {
  // The names are not in alphabetical order, so the cells below come out right only if insertion
  // order survives the object, the file and the page.
  json learn = json::object();
  for (const char* name : {"one", "two", "three", "four", "five", "six"})
    learn[name] = json{{"Video", cached_video(kCachedId)}};
  draw(learn);
  const std::pair<const char*, std::pair<std::string, std::string>> expected[] = {
      {"one", {"0", "1"}},  {"two", {"0", "2"}},  {"three", {"0", "3"}},
      {"four", {"0", "4"}}, {"five", {"1", "1"}}, {"six", {"1", "2"}}};
  // Counting from 0, category i belongs in row i / 4 and column i % 4 + 1: "four" (3) gets row 0,
  // column 4, and "five" (4) wraps to row 1, column 1.
  for (const auto& [name, cell] : expected) {
    std::map<std::string, std::string> info;
    for (const auto& [option, value] : tk::grid_info(box(name))) info[option] = value;
    EXPECT_EQ(std::make_pair(info["-row"], info["-column"]), cell) << name;
    EXPECT_EQ(info["-sticky"], "n") << name;
  }
}

TEST_F(LearnPage, CategoriesShowHeadingsVideosOrComingSoon) {
  json learn = json::object();
  learn["Rendering"] = json{{"First", cached_video(kCachedId)},
                            {"Hidden", video("")},
                            {"Second", cached_video("m3RzT8vKc1E")}};
  learn["Geometry Nodes"] = json::object();
  json written = draw(learn);

  auto heading_texts = [&](const std::string& cat) {
    std::vector<std::string> texts;
    // A heading may also hold the list widget, which has no text to compare, so labels are picked
    // out by their Tk class.
    for (const auto& w : tk::children(heading(cat)))
      if (tk::call({"winfo", "class", w}) == "Label") texts.push_back(tk::cget(w, "text"));
    return texts;
  };
  EXPECT_EQ(heading_texts("rendering"), std::vector<std::string>{"RENDERING"});
  EXPECT_TRUE(tk::exists(tk::child(heading("rendering"), "rendering_list")));
  EXPECT_EQ(heading_texts("geometry nodes"),
            (std::vector<std::string>{"GEOMETRY NODES", "Content Coming soon.."}));
  EXPECT_FALSE(tk::exists(tk::child(heading("geometry nodes"), "geometry nodes_list")));

  // The video with an empty url has no row and is written back unchanged.
  auto frames = video_frames("rendering");
  // Three entries make two frames. The check has to stop the test on failure, because the next
  // lines index both.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(tk::cget(title_label(frames[0]), "text"), "First");
  EXPECT_EQ(tk::cget(title_label(frames[1]), "text"), "Second");
  EXPECT_EQ(tk::cget(title_label(frames[0]), "wraplength"), "180");
  // Comparing the written texts makes the order of the fields count as well as their values.
  EXPECT_EQ(json_text::dump(written), json_text::dump(learn));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(shown_pixels(thumbnail_button(frames[0])),
            file_pixels("img/learn/" + kCachedId, {100, 60}));
}

TEST_F(LearnPage, TitlesChangeColourUnderThePointerAndOpenOnTheLeftButton) {
  // The second address has text after an equals sign, the form a video id is taken from, so only
  // its scheme sets it apart as a link.
  json learn = json{{"Basics", json{{"First", cached_video(kCachedId)},
                                    {"Bad", video("javascript:alert(1)=x")}}}};
  draw(learn);
  tk::update();
  auto frames = video_frames("basics");
  std::string title = title_label(frames[0]);
  EXPECT_EQ(tk::cget(title, "fg"), "#66c0f4");
  // Tk handles a generated event before the call returns, so the new colour can be read at once.
  tk::call({"event", "generate", title, "<Enter>"});
  EXPECT_EQ(tk::cget(title, "fg"), "#bff2ff");
  tk::call({"event", "generate", title, "<Leave>"});
  EXPECT_EQ(tk::cget(title, "fg"), "#66c0f4");

  tk::call({"event", "generate", title, "<ButtonPress-3>"});
  tk::call({"event", "generate", title, "<ButtonPress-2>"});
  EXPECT_TRUE(opened.empty());
  tk::call({"event", "generate", title, "<ButtonPress-1>"});
  tk::call({thumbnail_button(frames[0]), "invoke"});
  const std::string url = "https://www.youtube.com/watch?v=" + kCachedId;
  // One entry comes from the title and one from the thumbnail button; the right and middle presses
  // added none.
  EXPECT_EQ(opened, (std::vector<std::string>{url, url}));
  // An address that is not http or https is never opened.
  tk::call({thumbnail_button(frames[1]), "invoke"});
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(LearnPage, MissingThumbnailsAreFetchedOnceAndWrittenBack) {
  // The two served pictures differ, so a file stored under the wrong name would show up in the
  // comparisons.
  const std::string other = other_picture_bytes();
  serve_thumbnail("NewVideo01", other);
  server.set("/pictures/cover.png", {200, picture_bytes()});
  json learn = json::object();
  // The id is what stands between the first and the second equals sign, so "v=NewVideo01=list"
  // gives NewVideo01. The second entry puts local_img before url to show that replacing its value
  // leaves the field in its place.
  learn["Basics"] = json{
      {"Two equals", json{{"url", "https://www.youtube.com/watch?v=NewVideo01=list"},
                          {"note", "kept"}}},
      {"By address", json{{"local_img", server.url("/pictures/cover.png")},
                          {"url", "https://www.youtube.com/watch?v=whatever"}}}};

  json written = draw(learn);

  // No local_img: fetched from the thumbnail host, named by the video id,
  // local_img added as the last field.
  EXPECT_EQ(read_file("img/learn/NewVideo01"), other);
  json first = written["Basics"]["Two equals"];
  EXPECT_EQ(json_text::dump(first),
            json_text::dump(json{{"url", "https://www.youtube.com/watch?v=NewVideo01=list"},
                                 {"note", "kept"},
                                 {"local_img", "NewVideo01"}}));
  // An address: fetched under seven upper-case letters that replace it.
  json second = written["Basics"]["By address"];
  std::string name = second["local_img"];
  EXPECT_TRUE(std::regex_match(name, std::regex("[A-Z]{7}"))) << name;
  EXPECT_EQ(second.begin().key(), "local_img");
  EXPECT_EQ(read_file("img/learn/" + name), picture_bytes());
  EXPECT_EQ(shown_pixels(thumbnail_button(video_frames("basics")[0])),
            file_pixels("img/learn/NewVideo01", {100, 60}));

  // The next start fetches nothing.
  for (const auto& w : tk::children(page)) tk::destroy(w);
  // Feeding back what the first draw wrote stands for a restart: both entries now name files in
  // img/learn, so the count stays at the two requests of the first draw.
  json again = draw(written);
  EXPECT_EQ(json_text::dump(again), json_text::dump(written));
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(LearnPage, UnusableAddressesAndFailedFetchesShowTheFallback) {
  // The 404 reply carries a real picture, so the status alone must refuse it. The next reply is
  // the reverse: status 200 with bytes that are no picture.
  server.set("/vi/Missing404/mqdefault.jpg", {404, picture_bytes()});
  server.set("/page.html", {200, "<html></html>"});
  json learn = json::object();
  // Only "Not found" and "Not a picture" get as far as a request. The others stop earlier: no id,
  // an id with path parts, an id starting with a dot, and a named file that does not exist.
  learn["Basics"] = json{
      {"No equals", video("https://www.youtube.com/watch")},
      {"Escaping id", video("https://www.youtube.com/watch?v=../../escape")},
      {"Dot id", video("https://www.youtube.com/watch?v=.hidden")},
      {"Not found", video("https://www.youtube.com/watch?v=Missing404")},
      {"Not a picture", json{{"url", "https://www.youtube.com/watch?v=abc"},
                             {"local_img", server.url("/page.html")}}},
      {"Cached file gone", cached_video("GoneGone123")}};
  const auto before = files_in("img/learn");

  json written;
  stderr_of([&] { written = draw(learn); });

  // A failed fetch must leave the entry as it was; a local_img written here would keep later
  // starts from trying again.
  EXPECT_EQ(json_text::dump(written), json_text::dump(learn));
  EXPECT_EQ(files_in("img/learn"), before);
  // From img/learn, "../../escape" leads to "escape" in the working directory, where a file would
  // land if the id were used as a path.
  EXPECT_FALSE(fs::exists("escape"));
  // The fetches run at once, so they may reach the server in either order.
  auto requests = server.requests();
  std::sort(requests.begin(), requests.end());
  EXPECT_EQ(requests, (std::vector<std::string>{"/page.html", "/vi/Missing404/mqdefault.jpg"}));
  const auto fallback = file_pixels("img/frame_preview.jpg", {100, 60});
  auto frames = video_frames("basics");
  ASSERT_EQ(frames.size(), 6u);
  for (const auto& frame : frames) EXPECT_EQ(shown_pixels(thumbnail_button(frame)), fallback);
}

TEST_F(LearnPage, CategoryNamesThatAreNoDistinctTkNamesStillGetBoxes) {
  // A dot separates the parts of a Tk path, so "Python 3.11" becomes "python 3_11". "Rendering"
  // and "RENDERING" both lower-case to one name, yet need two boxes.
  json learn = json::object();
  learn["Python 3.11"] = json{{"Video", cached_video(kCachedId)}};
  learn["Rendering"] = json::object();
  learn["RENDERING"] = json{{"Video", cached_video(kCachedId)}};
  draw(learn);
  auto boxes = tk::children(body());
  ASSERT_EQ(boxes.size(), 3u);
  std::vector<std::string> headings;
  // Boxes are read by position here, since two categories compete for one name and a lookup by
  // name could find only one of them.
  for (const auto& b : boxes) {
    std::string h = tk::children(b).at(0);
    headings.push_back(tk::cget(tk::children(h).at(0), "text"));
  }
  EXPECT_EQ(headings, (std::vector<std::string>{"PYTHON 3.11", "RENDERING", "RENDERING"}));
  EXPECT_TRUE(tk::exists(box("python 3_11")));
  EXPECT_TRUE(tk::exists(box("rendering")));
}

TEST_F(LearnPage, MissingOrDamagedLearnFileShowsTheHeaderAndWhy) {
  // The brackets balance, so it is the depth of 100000 arrays that gets this text refused, with
  // the same message as a truncated file.
  const std::string deep = "{\"Basics\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  // Empty content stands for a file that does not exist. Each message is only the start of what
  // the page shows.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Could not read learn.json: No such file or directory"},
      {"{\"Basics\": {", "Could not read learn.json: learn.json is not valid JSON"},
      {"\"text\"", "Could not read learn.json: it does not hold a JSON object"},
      {deep, "Could not read learn.json: learn.json is not valid JSON"}};
  for (const auto& [content, said] : cases) {
    SCOPED_TRACE(content.substr(0, 20));
    // All cases draw on the same page, so the widgets of the case before must go first.
    for (const auto& w : tk::children(page)) tk::destroy(w);
    if (!content.empty()) write_file("learn.json", content);
    else fs::remove("learn.json");
    std::string log = stderr_of([&] { widgets::draw_learn(page); });
    EXPECT_NE(log.find("learn.json"), std::string::npos) << log;
    // A damaged file keeps its exact bytes, so its owner can still repair it, and a missing one is
    // not created by drawing.
    if (!content.empty()) EXPECT_EQ(read_file("learn.json"), content);
    else EXPECT_FALSE(fs::exists("learn.json"));
    std::string header = tk::children(page).at(0);
    EXPECT_EQ(tk::cget(tk::children(header).at(1), "text"), "Learn Blender/Python and more");
    EXPECT_EQ(tk::cget(tk::children(header).at(2), "text"),
              "Subscribe to quorvane for more free content");
    // The problem text is the body's only child: no category box is drawn beside it.
    ASSERT_EQ(tk::children(body()).size(), 1u);
    const std::string shown = tk::cget(tk::child(body(), "problem"), "text");
    EXPECT_TRUE(shown.starts_with(said)) << shown;
  }
}

// The store refresh fetches the learn page's thumbnails in its batch; the
// page then uses those results and asks again for nothing, not even for a
// fetch that failed.
TEST_F(LearnPage, ThumbnailsFetchedWithTheStoreRefreshAreNotFetchedAgain) {
  serve_thumbnail("Prefetch01", other_picture_bytes());
  // Only Prefetch01 has a reply set on the server, so the refresh makes two requests, one of which
  // fails.
  json learn = json{{"Basics", json{{"Fetched", video("https://youtu.be/watch?v=Prefetch01")},
                                    {"Failing", video("https://youtu.be/watch?v=Fails00001")}}}};
  // The file is written directly because draw() would also build the page, which must not happen
  // before the refresh has run.
  write_file("learn.json", json_text::dump(learn));
  stderr_of([] { store_functions::download_store_data(); });
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(read_json_file("learn.json"), learn);  // the page writes it, not the refresh

  json written = draw(learn);
  // Still two: the page took over the failure as well as the picture. The failed entry gets no
  // local_img, so nothing in the file marks it as cached.
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(written["Basics"]["Fetched"]["local_img"], "Prefetch01");
  EXPECT_FALSE(written["Basics"]["Failing"].contains("local_img"));
}

}  // namespace
