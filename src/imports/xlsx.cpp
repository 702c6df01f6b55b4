/*
 * Reads the rows of an XLSX workbook's sheets as displayed text by streaming zip parts through
 * expat. PartParser inflates one part in chunks under size, depth and token limits and hands
 * element events to a subclass. The Workbook constructor runs the rels, workbook and styles
 * subclasses to learn sheet names, their worksheet parts and the number format of each cell style.
 * ReadRows loads the shared strings on first use into one flat buffer with end offsets, then runs
 * a SheetParser that turns cells into text and passes rows, gaps filled with empty rows, to the
 * caller's callback. Numbers are shown through FormatNumber, which picks fixed, grouped, percent,
 * scientific, date or general text from the cell's format code.
 */
#include "imports/xlsx.h"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "base/error.h"

namespace ostrel::imports::xlsx {
namespace {

// An element at depth 65, the document element being depth 1, fails the part.
constexpr int kMaxDepth = 64;
// Bytes asked of zip_fread per read; each read is handed to expat as one piece.
constexpr size_t kChunk = 64 * 1024;
// Caps the count of number formats, cell formats, relationships and sheets one part may declare;
// one more past 65536 fails the part.
constexpr size_t kMaxStyles = 1 << 16;

// The element's name without its namespace prefix ("x:row" → "row").
std::string_view Local(const char* name) {
  std::string_view n(name);
  auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Searches expat's null-terminated list of alternating names and values by local name, so "r:id"
// is found as "id"; the first match wins and nullptr means absent.
const char* Attr(const char** attrs, std::string_view name) {
  for (int i = 0; attrs[i]; i += 2) {
    if (Local(attrs[i]) == name) return attrs[i + 1];
  }
  return nullptr;
}

// One part of the zip, inflated chunk by chunk and fed to an expat parser
// whose handlers are the subclass's. Refuses a DOCTYPE, a part that inflates
// to another size than its stated one, nesting past kMaxDepth and XML
// tokens past kMaxToken.
class PartParser {
 public:
  explicit PartParser(std::string part) : part_(std::move(part)) {}
  virtual ~PartParser() = default;

  // Parses the part of archive; throws Error. A handler may call Stop().
  void Parse(zip_t* archive) {
    zip_stat_t st;
    zip_stat_init(&st);
    // The uncompressed size must be known, since the read loop checks the inflated bytes against
    // it.
    if (zip_stat(archive, part_.c_str(), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
      throw Error("missing part " + part_);
    }
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen(archive, part_.c_str(), 0),
                                                            &zip_fclose);
    if (!file) throw Error("open part " + part_ + ": " + zip_strerror(archive));
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr),
                                                                        &XML_ParserFree);
    if (!parser) throw Error("out of memory");
    // parser_ stays a raw pointer for the thunks, Stop and Fail, while the unique_ptr frees it
    // when Parse returns or throws, so those may only run during Parse.
    parser_ = parser.get();
    // The thunks get this object back as user data and dispatch to the subclass's virtual
    // handlers.
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &StartThunk, &EndThunk);
    XML_SetCharacterDataHandler(parser_, &TextThunk);
    // A DOCTYPE or entity declaration fails the part as soon as expat reports it.
    XML_SetStartDoctypeDeclHandler(parser_, &DoctypeThunk);
    XML_SetEntityDeclHandler(parser_, &EntityThunk);
    uint64_t inflated = 0;
    std::vector<char> buf(kChunk);
    for (;;) {
      // One byte more than the stated size is asked for, so that a part
      // that inflates past it is seen at once.
      uint64_t left = st.size - inflated + 1;
      // Example: with st.size 100 and 100 bytes already inflated, left is 1; a well-formed part
      // then reads 0 bytes, while any byte read makes inflated 101 and throws.
      zip_int64_t n = zip_fread(file.get(), buf.data(), std::min<uint64_t>(buf.size(), left));
      if (n < 0) throw Error("read part " + part_ + ": " + zip_file_strerror(file.get()));
      inflated += static_cast<uint64_t>(n);
      if (inflated > st.size) {
        throw Error("part " + part_ + " inflates past its stated size of " +
                    std::to_string(st.size) + " bytes");
      }
      // A zero-byte read ends the part and is passed as expat's final piece, so an unclosed
      // document is reported as an error.
      bool last = n == 0;
      fed_ += static_cast<uint64_t>(n);
      // Stop and Fail both make XML_Parse return an error: a recorded Fail message wins, a Stop is
      // a normal end, anything else is expat's own error with its line.
      if (XML_Parse(parser_, buf.data(), static_cast<int>(n), last) == XML_STATUS_ERROR) {
        if (!error_.empty()) throw Error(error_);
        if (stopped_) return;
        throw Error("part " + part_ + ": " + XML_ErrorString(XML_GetErrorCode(parser_)) +
                    " at line " + std::to_string(XML_GetCurrentLineNumber(parser_)));
      }
      if (last) break;
      // fed_ counts all bytes handed to expat and event_at_ is the offset of the last handler
      // event, so their gap is the length of input with no event, the token still open.
      if (fed_ - event_at_ > kMaxToken) {
        throw Error("part " + part_ + ": XML token longer than " + std::to_string(kMaxToken >> 20) +
                    " MiB");
      }
    }
    // Reached only after a zero-byte read, so this catches a part shorter than its stated size.
    if (inflated != st.size) {
      throw Error("part " + part_ + " inflates to " + std::to_string(inflated) +
                  " bytes, not its stated " + std::to_string(st.size));
    }
  }

 protected:
  // Called with the element's local name and expat's attribute list; Text may be called several
  // times for one run of text.
  virtual void Start(std::string_view name, const char** attrs) = 0;
  virtual void End(std::string_view name) = 0;
  virtual void Text(std::string_view) {}

  // Ends the parse without an error.
  void Stop() {
    stopped_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }
  // Ends the parse with an error.
  void Fail(const std::string& text) {
    // Only the first failure's text is kept, so a later Fail in the same parse cannot replace the
    // cause.
    if (error_.empty()) error_ = "part " + part_ + ": " + text;
    XML_StopParser(parser_, XML_FALSE);
  }
  // True after either Stop or Fail; the thunks check it so that no later event reaches the
  // subclass.
  bool Stopped() const { return stopped_ || !error_.empty(); }
  int Depth() const { return depth_; }

 private:
  void Seen() {
    auto at = XML_GetCurrentByteIndex(parser_);
    // An index of zero or less leaves the previous position in place.
    if (at > 0) event_at_ = static_cast<uint64_t>(at);
  }
  static void StartThunk(void* self, const char* name, const char** attrs) {
    auto* p = static_cast<PartParser*>(self);
    if (p->Stopped()) return;
    p->Seen();
    // The depth rises before the check, so the element past kMaxDepth is the one refused; EndThunk
    // lowers it for each element that got through.
    if (++p->depth_ > kMaxDepth) return p->Fail("elements nested too deeply");
    p->Start(Local(name), attrs);
  }
  static void EndThunk(void* self, const char* name) {
    auto* p = static_cast<PartParser*>(self);
    if (p->Stopped()) return;
    p->Seen();
    --p->depth_;
    p->End(Local(name));
  }
  static void TextThunk(void* self, const char* s, int len) {
    auto* p = static_cast<PartParser*>(self);
    if (p->Stopped()) return;
    p->Seen();
    p->Text(std::string_view(s, static_cast<size_t>(len)));
  }
  static void DoctypeThunk(void* self, const char*, const char*, const char*, int) {
    static_cast<PartParser*>(self)->Fail("DOCTYPE declarations are not allowed");
  }
  static void EntityThunk(void* self, const char*, int, const char*, int, const char*, const char*,
                          const char*, const char*) {
    static_cast<PartParser*>(self)->Fail("entity declarations are not allowed");
  }

  std::string part_;
  XML_Parser parser_ = nullptr;
  int depth_ = 0;
  // Total bytes handed to expat, compared with event_at_ to bound an open token.
  uint64_t fed_ = 0;
  uint64_t event_at_ = 0;
  bool stopped_ = false;
  std::string error_;
};

// The relationships of a part: id → target.
class RelsParser : public PartParser {
 public:
  using PartParser::PartParser;
  // Relationship Id to Target as written, unresolved; a repeated Id keeps its last Target.
  std::map<std::string, std::string> targets;
  std::string office_document;  // the target of the officeDocument relationship

 protected:
  void Start(std::string_view name, const char** attrs) override {
    if (name != "Relationship") return;
    const char* id = Attr(attrs, "Id");
    const char* target = Attr(attrs, "Target");
    const char* type = Attr(attrs, "Type");
    // A Relationship lacking Id or Target is skipped without error.
    if (!id || !target) return;
    if (targets.size() >= kMaxStyles) return Fail("too many relationships");
    targets[id] = target;
    // The last relationship whose Type ends in /officeDocument decides the workbook part.
    if (type && std::string_view(type).ends_with("/officeDocument")) office_document = target;
  }
  void End(std::string_view) override {}
};

// A sheet's display name and the relationship id leading to its worksheet part.
struct SheetRef {
  std::string name;
  std::string rel_id;
};

// Collects the sheets in document order, which becomes the order of Sheets() and of ReadRows'
// index, and whether dates count from 1904.
class WorkbookParser : public PartParser {
 public:
  using PartParser::PartParser;
  std::vector<SheetRef> sheets;
  bool date1904 = false;

 protected:
  void Start(std::string_view name, const char** attrs) override {
    if (name == "sheet") {
      const char* n = Attr(attrs, "name");
      const char* id = Attr(attrs, "id");  // r:id
      // A sheet without a name or id is left out, so later sheets' indexes shift down.
      if (!n || !id) return;
      if (sheets.size() >= kMaxStyles) return Fail("too many sheets");
      sheets.push_back({n, id});
    } else if (name == "workbookPr") {
      const char* d = Attr(attrs, "date1904");
      // Any other value or no attribute means the 1900 system; a later workbookPr overrides an
      // earlier one.
      date1904 = d && (std::string_view(d) == "1" || std::string_view(d) == "true");
    }
  }
  void End(std::string_view) override {}
};

// Gathers custom format codes by id and, per cell style, its format id; Impl::CodeOf joins the
// two.
class StylesParser : public PartParser {
 public:
  using PartParser::PartParser;
  std::map<int, std::string> codes;  // custom number formats by id
  std::vector<int> xf_formats;       // cellXfs: style index → number format id

 protected:
  void Start(std::string_view name, const char** attrs) override {
    if (name == "numFmt") {
      const char* id = Attr(attrs, "numFmtId");
      const char* code = Attr(attrs, "formatCode");
      if (!id || !code) return;
      if (codes.size() >= kMaxStyles) return Fail("too many number formats");
      // std::atoi gives 0 for an id that is not a number, and a repeated id keeps its last code.
      codes[std::atoi(id)] = code;
    } else if (name == "cellXfs") {
      // Only xf elements inside cellXfs are counted, since a cell's s attribute indexes that list
      // by position.
      in_xfs_ = true;
    } else if (name == "xf" && in_xfs_) {
      if (xf_formats.size() >= kMaxStyles) return Fail("too many cell formats");
      const char* id = Attr(attrs, "numFmtId");
      // An xf without numFmtId maps to id 0, which BuiltinFormat does not list, so unless a custom
      // code 0 exists it shows as General.
      xf_formats.push_back(id ? std::atoi(id) : 0);
    }
  }
  void End(std::string_view name) override {
    if (name == "cellXfs") in_xfs_ = false;
  }

 private:
  bool in_xfs_ = false;
};

// Collects the text of <t> elements inside a string item (<si>, <is>),
// rich runs joined, phonetic runs (<rPh>) left out.
class StringItem {
 public:
  // Returns false when the text grows past the cap.
  bool Start(std::string_view name) {
    // phonetic_ counts open rPh elements, so a t anywhere inside one is not collected.
    if (name == "rPh") ++phonetic_;
    if (name == "t" && !phonetic_) in_t_ = true;
    return true;
  }
  void End(std::string_view name) {
    if (name == "rPh") --phonetic_;
    if (name == "t") in_t_ = false;
  }
  bool Text(std::string_view s, std::string& out) {
    if (!in_t_) return true;
    // The cap is checked on the whole text so far, so a string is refused once it passes
    // kMaxCellText however its runs are split.
    if (out.size() + s.size() > kMaxCellText) return false;
    out.append(s);
    return true;
  }
  // Called at the start of each string item so that state left by a previous item does not carry
  // over.
  void Reset() {
    in_t_ = false;
    phonetic_ = 0;
  }

 private:
  bool in_t_ = false;
  int phonetic_ = 0;
};

// Fills the caller's buffer and ends: each si's text is appended to buffer and its end offset
// pushed to ends, so item i spans ends[i-1], or 0 for the first, up to ends[i].
class SharedStringsParser : public PartParser {
 public:
  SharedStringsParser(std::string part, std::string& buffer, std::vector<uint32_t>& ends)
      : PartParser(std::move(part)), buffer_(buffer), ends_(ends) {}

 protected:
  void Start(std::string_view name, const char**) override {
    if (name == "si") {
      in_si_ = true;
      item_.Reset();
      // current_ gathers one item's text, which joins the buffer only when its si closes.
      current_.clear();
    } else if (in_si_) {
      item_.Start(name);
    }
  }
  void End(std::string_view name) override {
    if (name == "si" && in_si_) {
      in_si_ = false;
      // The cap counts the text plus four bytes per end offset, as both are kept. Example: items
      // "ab", "" and "c" give buffer "abc" and ends {2, 2, 3}.
      if (buffer_.size() + current_.size() + (ends_.size() + 1) * sizeof(uint32_t) >
          kMaxSharedStrings) {
        return Fail("shared strings exceed " + std::to_string(kMaxSharedStrings >> 20) + " MiB");
      }
      buffer_.append(current_);
      ends_.push_back(static_cast<uint32_t>(buffer_.size()));
    } else if (in_si_) {
      item_.End(name);
    }
  }
  void Text(std::string_view s) override {
    if (in_si_ && !item_.Text(s, current_)) Fail("a shared string is longer than 1 MiB");
  }

 private:
  std::string& buffer_;
  std::vector<uint32_t>& ends_;
  bool in_si_ = false;
  StringItem item_;
  std::string current_;
};

// "AB12" → 27 (0-based column), -1 when the reference has no letters.
int ColumnOf(const char* ref) {
  // Letters are read in base 26 with A as 1: "AB" gives 1*26+2 = 28, less one is 27. Lowercase
  // counts as uppercase, and reading stops at the first non-letter.
  int col = 0;
  int letters = 0;
  for (const char* p = ref; *p; ++p) {
    char c = *p;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + (c - 'A' + 1);
    // A fourth letter returns kMaxColumns at once, which the caller refuses as a bad reference.
    if (++letters > 3) return kMaxColumns;
  }
  return letters ? col - 1 : -1;
}

// True only when all of s is one base-10 integer that fits; "", "12x" and "+1" give false.
bool ParseInt64(std::string_view s, int64_t& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

// What the constructor learns, kept for ReadRows: names and sheet_parts run parallel by sheet
// index, with an empty part where the sheet's relationship was not found.
struct Workbook::Impl {
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive{nullptr, &zip_discard};
  std::vector<std::string> names;
  std::vector<std::string> sheet_parts;
  bool date1904 = false;
  std::map<int, std::string> codes;
  std::vector<int> xf_formats;
  std::string shared_strings_part;
  // Set on the first ReadRows, so the shared strings are parsed at most once for all sheets.
  bool strings_loaded = false;
  std::string strings;
  std::vector<uint32_t> string_ends;

  std::string_view SharedString(size_t i) const {
    // i must be below string_ends.size(); SheetParser checks it before calling.
    size_t begin = i == 0 ? 0 : string_ends[i - 1];
    return std::string_view(strings).substr(begin, string_ends[i] - begin);
  }
  // The format code of a cell style index.
  std::string CodeOf(int style) const {
    // A style index outside cellXfs, as in a workbook without styles, gives "" and so General
    // text.
    if (style < 0 || static_cast<size_t>(style) >= xf_formats.size()) return "";
    int id = xf_formats[static_cast<size_t>(style)];
    auto it = codes.find(id);
    // A custom code for the id is preferred over the built-in one.
    return it != codes.end() ? it->second : BuiltinFormat(id);
  }
};

namespace {

// A part name resolved against the folder of the part that names it.
std::string Resolve(const std::string& base_folder, const std::string& target) {
  // A leading slash makes target relative to the archive root; otherwise it is joined to
  // base_folder, which ends in a slash or is empty.
  std::string path = target.starts_with("/") ? target.substr(1) : base_folder + target;
  // Fold "a/../b".
  std::vector<std::string> parts;
  size_t start = 0;
  // The <= takes the piece after the last slash. Empty pieces, "." and ".." above the root are
  // dropped. Example: "xl/" and "../xl/./worksheets/s1.xml" fold to "xl/worksheets/s1.xml".
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string piece = path.substr(start, slash - start);
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Keeps the trailing slash: "xl/workbook.xml" gives "xl/", a part at the root gives "".
std::string FolderOf(const std::string& part) {
  auto slash = part.rfind('/');
  return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}

bool HasPart(zip_t* archive, const std::string& name) {
  return zip_name_locate(archive, name.c_str(), 0) >= 0;
}

// Streams one worksheet, building each row as cell texts indexed by column and handing finished
// rows to on_row; a false return ends the parse.
class SheetParser : public PartParser {
 public:
  SheetParser(std::string part, const Workbook::Impl& wb,
              const std::function<bool(const Row&)>& on_row)
      : PartParser(std::move(part)), wb_(wb), on_row_(on_row) {}

 protected:
  void Start(std::string_view name, const char** attrs) override {
    if (name == "row") {
      const char* r = Attr(attrs, "r");
      int64_t number = row_number_ + 1;
      // A row without r takes the next number; an r must be a whole integer above the previous
      // row's and at most 2^31, so a repeat or a step back fails.
      if (r && (!ParseInt64(r, number) || number <= row_number_ || number > (int64_t{1} << 31))) {
        return Fail(std::string("bad row number ") + r);
      }
      row_number_ = number;
      row_.clear();
      next_col_ = 0;
      in_row_ = true;
    } else if (name == "c" && in_row_) {
      const char* ref = Attr(attrs, "r");
      // A cell without r, or whose r has no letters, takes the column after the previous cell; the
      // first cell of a row defaults to column 0.
      int col = ref ? ColumnOf(ref) : next_col_;
      if (col < 0) col = next_col_;
      if (col >= kMaxColumns) return Fail(std::string("bad cell reference ") + (ref ? ref : ""));
      col_ = col;
      next_col_ = col + 1;
      const char* t = Attr(attrs, "t");
      type_ = t ? t : "n";
      const char* s = Attr(attrs, "s");
      // No s means style 0, and atoi turns a non-number into 0 as well.
      style_ = s ? std::atoi(s) : 0;
      value_.clear();
      in_cell_ = true;
      // have_v_ tells an empty v apart from no v at all; Display shows a cell without one as
      // empty.
      have_v_ = false;
    } else if (in_cell_) {
      if (name == "v") {
        in_v_ = true;
        have_v_ = true;
        value_.clear();
      } else if (name == "is") {
        in_is_ = true;
        item_.Reset();
        value_.clear();
      } else if (in_is_) {
        item_.Start(name);
      }
    }
  }
  void End(std::string_view name) override {
    // v and is are checked first so their ends close them; other ends inside an is go to the
    // string item.
    if (name == "v") {
      in_v_ = false;
    } else if (name == "is") {
      in_is_ = false;
    } else if (in_is_) {
      item_.End(name);
    } else if (name == "c" && in_cell_) {
      in_cell_ = false;
      std::string text = Display();
      // Empty texts fill no slot, so row_ grows only to its last non-empty cell and skipped
      // columns become empty strings from resize.
      if (!text.empty()) {
        if (row_.size() <= static_cast<size_t>(col_)) row_.resize(static_cast<size_t>(col_) + 1);
        row_[static_cast<size_t>(col_)] = std::move(text);
      }
    } else if (name == "row" && in_row_) {
      in_row_ = false;
      if (row_.empty()) return;  // empty or only styled: delivered only before a later row
      static const Row empty;
      // Rows skipped since the last delivery go out as empty rows first. Example: with data in
      // rows 1 and 4, row 4's end sends empty rows 2 and 3, then row 4; empty rows after the last
      // filled one are never sent.
      for (; delivered_ + 1 < row_number_; ++delivered_) {
        // A false return from on_row ends the parse without an error, even midway through the gap.
        if (!on_row_(empty)) return Stop();
      }
      delivered_ = row_number_;
      if (!on_row_(row_)) Stop();
    }
  }
  void Text(std::string_view s) override {
    if (in_v_) {
      // Text arrives in pieces, so the cap is checked on the running total.
      if (value_.size() + s.size() > kMaxCellText) return Fail("a cell value is longer than 1 MiB");
      value_.append(s);
    } else if (in_is_) {
      if (!item_.Text(s, value_)) Fail("a cell text is longer than 1 MiB");
    }
  }

 private:
  // The cell's text as the workbook displays it.
  std::string Display() {
    // An inline string's text comes from its t elements, whether or not a v is present.
    if (type_ == "inlineStr") return std::move(value_);
    if (!have_v_) return "";
    if (type_ == "s") {
      int64_t i = 0;
      // The index must be a whole non-negative integer below the count of loaded shared strings;
      // otherwise the part fails and the cell is empty.
      if (!ParseInt64(value_, i) || i < 0 || static_cast<size_t>(i) >= wb_.string_ends.size()) {
        Fail("shared string index " + value_ + " out of range");
        return "";
      }
      return std::string(wb_.SharedString(static_cast<size_t>(i)));
    }
    // "1" or "true" shows as TRUE and any other value, such as "0", as FALSE.
    if (type_ == "b") return value_ == "1" || value_ == "true" ? "TRUE" : "FALSE";
    if (type_ == "n") {
      double v = 0;
      auto r = std::from_chars(value_.data(), value_.data() + value_.size(), v);
      // A value that is not wholly a number is shown as written.
      if (r.ec != std::errc() || r.ptr != value_.data() + value_.size()) return std::move(value_);
      return FormatNumber(v, wb_.CodeOf(style_), wb_.date1904);
    }
    return std::move(value_);  // str (a formula's text), e (an error), d (an ISO date)
  }

  // References to the workbook's Impl and the caller's callback; the parser must not outlive the
  // ReadRows call that made it.
  const Workbook::Impl& wb_;
  const std::function<bool(const Row&)>& on_row_;
  int64_t row_number_ = 0;  // of the row being read or last read
  int64_t delivered_ = 0;   // rows delivered so far
  Row row_;
  bool in_row_ = false;
  bool in_cell_ = false;
  bool in_v_ = false;
  bool in_is_ = false;
  bool have_v_ = false;
  int col_ = 0;
  int next_col_ = 0;
  std::string type_;
  int style_ = 0;
  std::string value_;
  StringItem item_;
};

}  // namespace

// Fails on an unreadable file, a file opening with the kOle2 bytes, a file zip cannot open or an
// archive without its workbook part; styles and shared strings are optional.
Workbook::Workbook(const std::string& path) : impl_(std::make_unique<Impl>()) {
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("open " + path + ": " + std::strerror(errno));
    unsigned char head[8] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    static const unsigned char kOle2[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    // Only a full 8-byte match is refused here; shorter files go on to zip_open.
    if (in.gcount() == 8 && std::memcmp(head, kOle2, 8) == 0) {
      throw Error(
          "the file is a legacy (.xls) or encrypted workbook, which cannot be read: save it as "
          "an unencrypted .xlsx workbook");
    }
  }
  int err = 0;
  impl_->archive.reset(zip_open(path.c_str(), ZIP_RDONLY, &err));
  if (!impl_->archive) {
    // zip_open reports failure only as an error code, which is turned into text through a
    // zip_error_t.
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw Error("not an XLSX workbook: " + text);
  }
  zip_t* archive = impl_->archive.get();
  std::string workbook_part = "xl/workbook.xml";
  // The package's root relationships, when present, may place the workbook part elsewhere than the
  // default; their target is resolved from the root.
  if (HasPart(archive, "_rels/.rels")) {
    RelsParser root("_rels/.rels");
    root.Parse(archive);
    if (!root.office_document.empty()) workbook_part = Resolve("", root.office_document);
  }
  if (!HasPart(archive, workbook_part)) throw Error("not an XLSX workbook: no " + workbook_part);
  WorkbookParser wb(workbook_part);
  wb.Parse(archive);
  impl_->date1904 = wb.date1904;
  std::string folder = FolderOf(workbook_part);
  // The workbook's relationships sit beside it: "xl/workbook.xml" gives
  // "xl/_rels/workbook.xml.rels". Without that part the map stays empty and every sheet gets an
  // empty part.
  std::string rels_part = folder + "_rels/" + workbook_part.substr(folder.size()) + ".rels";
  RelsParser rels(rels_part);
  if (HasPart(archive, rels_part)) rels.Parse(archive);
  for (const SheetRef& s : wb.sheets) {
    auto it = rels.targets.find(s.rel_id);
    impl_->names.push_back(s.name);
    // A sheet whose rel_id has no target keeps its name but an empty part, so ReadRows fails for
    // that sheet alone.
    impl_->sheet_parts.push_back(it == rels.targets.end() ? "" : Resolve(folder, it->second));
  }
  std::string styles = folder + "styles.xml";
  std::string strings = folder + "sharedStrings.xml";
  // A relationship target ending in styles.xml or sharedStrings.xml replaces the default path;
  // with several, the one whose Id sorts last wins, as the map iterates in Id order.
  for (const auto& [id, target] : rels.targets) {
    if (target.ends_with("styles.xml")) styles = Resolve(folder, target);
    if (target.ends_with("sharedStrings.xml")) strings = Resolve(folder, target);
  }
  if (HasPart(archive, styles)) {
    StylesParser sp(styles);
    sp.Parse(archive);
    impl_->codes = std::move(sp.codes);
    impl_->xf_formats = std::move(sp.xf_formats);
  }
  // Only the part name is kept here; the strings are parsed by the first ReadRows.
  if (HasPart(archive, strings)) impl_->shared_strings_part = strings;
}

Workbook::~Workbook() = default;

const std::vector<std::string>& Workbook::Sheets() const { return impl_->names; }

void Workbook::ReadRows(size_t index, const std::function<bool(const Row&)>& on_row) {
  // index is the position in Sheets().
  if (index >= impl_->names.size()) throw Error("no sheet " + std::to_string(index));
  const std::string& part = impl_->sheet_parts[index];
  if (part.empty() || !HasPart(impl_->archive.get(), part)) {
    throw Error("sheet '" + impl_->names[index] + "' has no worksheet part");
  }
  // The shared strings are parsed before the sheet that indexes them, into Impl's buffer.
  if (!impl_->strings_loaded && !impl_->shared_strings_part.empty()) {
    SharedStringsParser sp(impl_->shared_strings_part, impl_->strings, impl_->string_ends);
    sp.Parse(impl_->archive.get());
  }
  // Set even when there is no shared strings part, so the check is made once.
  impl_->strings_loaded = true;
  // Each call parses the sheet part afresh from the archive.
  SheetParser sheet(part, *impl_, on_row);
  sheet.Parse(impl_->archive.get());
}

// --- number formats ----------------------------------------------------------

std::string BuiltinFormat(int id) {
  // Ids not listed give "", which FormatNumber shows as General.
  switch (id) {
    case 1:
      return "0";
    case 2:
      return "0.00";
    case 3:
      return "#,##0";
    case 4:
      return "#,##0.00";
    case 9:
      return "0%";
    case 10:
      return "0.00%";
    case 11:
      return "0.00E+00";
    case 12:
      return "# ?/?";
    case 13:
      return "# ?\?/?\?";
    case 14:
      return "mm-dd-yy";
    case 15:
      return "d-mmm-yy";
    case 16:
      return "d-mmm";
    case 17:
      return "mmm-yy";
    case 18:
      return "h:mm AM/PM";
    case 19:
      return "h:mm:ss AM/PM";
    case 20:
      return "h:mm";
    case 21:
      return "h:mm:ss";
    case 22:
      return "m/d/yy h:mm";
    case 37:
      return "#,##0 ;(#,##0)";
    case 38:
      return "#,##0 ;[Red](#,##0)";
    case 39:
      return "#,##0.00;(#,##0.00)";
    case 40:
      return "#,##0.00;[Red](#,##0.00)";
    case 45:
      return "mm:ss";
    case 46:
      return "[h]:mm:ss";
    case 47:
      return "mmss.0";
    case 48:
      return "##0.0E+0";
    case 49:
      return "@";
    default:
      return "";
  }
}

namespace {

// The shortest text that reads back to v, in plain notation for ordinary
// magnitudes.
std::string General(double v) {
  char buf[512];
  double a = std::fabs(v);
  // Zero and magnitudes from 1e-9 up to below 1e21 use fixed notation, others let general choose;
  // without a precision to_chars gives the shortest digits that read back, so 0.1 gives "0.1" and
  // 1e-10 gives "1e-10".
  auto fmt =
      (a != 0 && (a < 1e-9 || a >= 1e21)) ? std::chars_format::general : std::chars_format::fixed;
  auto r = std::to_chars(buf, buf + sizeof buf, v, fmt);
  return std::string(buf, r.ptr);
}

// v with the given decimals, halves rounded away from zero.
std::string Fixed(double v, int decimals) {
  // Stepping one ulp away from zero lifts an exact half past the midpoint, which printf may
  // otherwise round to even: 2.5 with 0 decimals gives "3" and -2.5 gives "-3".
  double nudged = std::nextafter(v, v < 0 ? -INFINITY : INFINITY);
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, nudged);
  std::string s = buf;
  // A negative value that rounds to zero, such as -0.001 giving "-0", loses its sign.
  if (s.starts_with("-") && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::string Grouped(std::string s) {
  size_t start = s.starts_with("-") ? 1 : 0;
  size_t end = s.find('.');
  if (end == std::string::npos) end = s.size();
  // Commas go in from the right so earlier indexes stay valid. Example: "-1234567.50" gets one
  // before index 5, then before index 2, giving "-1,234,567.50".
  for (size_t i = end; i > start + 3; i -= 3) s.insert(i - 3, 1, ',');
  return s;
}

// Whether a format code shows a date or time: y, m, d, h or s outside
// quoted texts, escapes and brackets.
bool IsDateCode(const std::string& code) {
  bool quoted = false;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (quoted) {
      quoted = c != '"';
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      // These take the next character as a literal, so it is skipped.
      ++i;
    } else if (c == '[') {
      size_t close = code.find(']', i);
      // An unclosed bracket ends the scan as not a date.
      if (close == std::string::npos) return false;
      std::string inner = code.substr(i + 1, close - i - 1);
      std::transform(inner.begin(), inner.end(), inner.begin(), ::tolower);
      // A bracket of only h, m or s letters is an elapsed time; any other bracket, such as a
      // color, is skipped whole.
      if (!inner.empty() && inner.find_first_not_of("hms") == std::string::npos) return true;
      i = close;
    } else {
      char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Example: "0.00" and "[Red]#,##0" are not dates, "mm:ss" is.
      if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's') return true;
    }
  }
  return false;
}

const char* const kMonths[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};
const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                             "Thursday", "Friday", "Saturday"};

// Days since 1970-01-01 → civil date (Howard Hinnant's algorithm).
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  // Shifts the epoch to 0000-03-01 so years run March to February with the leap day last; eras are
  // 400-year cycles of 146097 days, floored for negative days.
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the following civil year. Example: z 0 gives doe 135080, yoe
  // 369, doy 306 and mp 10, so day 1 of month 1, year 1969 + 1 = 1970.
  if (m <= 2) ++y;
}

// Zero-pads to at least width and never cuts: Pad(7, 2) is "07", Pad(123, 2) is "123".
std::string Pad(int64_t v, size_t width) {
  std::string s = std::to_string(v);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

std::string FormatDate(double serial, const std::string& code, bool date1904) {
  if (serial < 0 || serial > 2958466) return General(serial);  // past 9999-12-31
  // Rounding to the nearest second before the split makes 0.99999999 show as the next day at
  // 00:00:00. Example: 25569.5 gives day 25569 and 43200 seconds, 12:00:00, and 25569 - 25569 = 0
  // is 1970-01-01.
  int64_t total_seconds = std::llround(serial * 86400.0);
  int64_t days = total_seconds / 86400;
  int64_t secs = total_seconds % 86400;
  int64_t y = 1900;
  int m = 1, d = 0;
  // Serial 1 (1900-01-01) counts as a Sunday, and so on from there; in the
  // 1904 system serial 0 (1904-01-01) was a Friday.
  int weekday = static_cast<int>(date1904 ? (days + 5) % 7 : (days + 6) % 7);
  if (date1904) {
    CivilFromDays(days - 24107, y, m, d);  // 1904-01-01 is day -24107 of 1970
  } else if (days == 60) {
    y = 1900, m = 2, d = 29;  // the 1900 system's leap day that never was
  } else {
    // Serial 1 is 1900-01-01; from serial 61 on, one day is skipped for the
    // 29th of February 1900 counted above.
    CivilFromDays(days - (days > 60 ? 25569 : 25568), y, m, d);
  }
  int64_t hour = secs / 3600, minute = secs / 60 % 60, second = secs % 60;
  // Elapsed hours, minutes and seconds for [h], [m] and [s] count from serial 0, not within the
  // day.
  int64_t elapsed_hours = total_seconds / 3600;
  bool ampm = false;
  {
    std::string lower = code;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // The test reads the whole code, so a marker in any section turns hours into 12-hour form.
    ampm = lower.find("am/pm") != std::string::npos || lower.find("a/p") != std::string::npos;
  }
  // Only the first section of a code with several (;) is used.
  std::string section = code.substr(0, code.find(';'));
  std::string out;
  bool last_was_hour = false;
  for (size_t i = 0; i < section.size();) {
    char c = section[i];
    char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Counts characters from i that equal ch when lowercased, so "YYyy" is one run of four.
    auto run = [&](char ch) {
      size_t n = 0;
      while (i + n < section.size() &&
             std::tolower(static_cast<unsigned char>(section[i + n])) == ch) {
        ++n;
      }
      return n;
    };
    if (c == '"') {
      // A quoted text is copied without its quotes; an unclosed quote runs to the end.
      size_t close = section.find('"', i + 1);
      if (close == std::string::npos) close = section.size();
      out += section.substr(i + 1, close - i - 1);
      i = close + 1;
    } else if (c == '\\') {
      if (i + 1 < section.size()) out += section[i + 1];
      i += 2;
    } else if (c == '_') {
      // Both _ and * consume the character after them; _ leaves one space in its place and *
      // leaves nothing.
      out += ' ';
      i += 2;
    } else if (c == '*') {
      i += 2;
    } else if (c == '[') {
      size_t close = section.find(']', i);
      if (close == std::string::npos) close = section.size();
      std::string inner = section.substr(i + 1, close - i - 1);
      std::transform(inner.begin(), inner.end(), inner.begin(), ::tolower);
      // Elapsed units are padded to the bracket's width: 25.5 hours under [hh] gives "25". Other
      // brackets, such as colors, add nothing.
      if (!inner.empty() && inner.find_first_not_of("h") == std::string::npos) {
        out += Pad(elapsed_hours, inner.size());
        last_was_hour = true;
      } else if (!inner.empty() && inner.find_first_not_of("m") == std::string::npos) {
        out += Pad(total_seconds / 60, inner.size());
      } else if (!inner.empty() && inner.find_first_not_of("s") == std::string::npos) {
        out += Pad(total_seconds, inner.size());
      }
      i = close + 1;
    } else if (l == 'y') {
      size_t n = run('y');
      // One or two y give the year's last two digits, three or more the full year padded to four.
      out += n <= 2 ? Pad(y % 100, 2) : Pad(y, 4);
      i += n;
    } else if (l == 'm') {
      size_t n = run('m');
      // m after an hour or before seconds is minutes.
      bool minutes = last_was_hour;
      if (!minutes && n <= 2) {
        size_t j = i + n;
        // Spaces and colons are skipped while looking ahead for an s. Example: in "h:mm" the hour
        // sets last_was_hour, the colon is copied without clearing it and mm is minutes; in
        // "mm-dd" it is the month.
        while (j < section.size() && std::string_view(" :").find(section[j]) != std::string::npos) {
          ++j;
        }
        minutes = j < section.size() && std::tolower(static_cast<unsigned char>(section[j])) == 's';
      }
      if (minutes && n <= 2) {
        out += Pad(minute, n);
      } else if (n == 1 || n == 2) {
        out += Pad(m, n);
      } else if (n == 3) {
        out += std::string(kMonths[m - 1]).substr(0, 3);
      } else if (n == 5) {
        out += kMonths[m - 1][0];
      } else {
        out += kMonths[m - 1];
      }
      last_was_hour = false;
      i += n;
    } else if (l == 'd') {
      size_t n = run('d');
      // d and dd are the day of the month, ddd the short weekday and four or more the full one.
      if (n <= 2) {
        out += Pad(d, n);
      } else if (n == 3) {
        out += std::string(kDays[weekday]).substr(0, 3);
      } else {
        out += kDays[weekday];
      }
      last_was_hour = false;
      i += n;
    } else if (l == 'h') {
      size_t n = run('h');
      int64_t h = hour;
      // In 12-hour form hours 0 and 12 both show as 12.
      if (ampm) h = h % 12 == 0 ? 12 : h % 12;
      // Widths above two are capped, so "hhh" pads like "hh".
      out += Pad(h, std::min<size_t>(n, 2));
      last_was_hour = true;
      i += n;
    } else if (l == 's') {
      size_t n = run('s');
      out += Pad(second, std::min<size_t>(n, 2));
      last_was_hour = false;
      i += n;
    } else if (l == 'a' && section.compare(i, 5, "AM/PM") == 0) {
      // AM before noon, PM from noon on.
      out += hour < 12 ? "AM" : "PM";
      i += 5;
    } else if (l == 'a' &&
               (section.compare(i, 3, "A/P") == 0 || section.compare(i, 3, "a/p") == 0)) {
      // The case of the a/p marker as written in the code is kept in the output.
      out += hour < 12 ? (c == 'a' ? "a" : "A") : (c == 'a' ? "p" : "P");
      i += 3;
    } else {
      // Anything else, such as -, /, :, . or a space, is copied as it stands.
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string FormatNumber(double v, const std::string& code, bool date1904) {
  // An empty code (no style or an unknown id), General and the text code @ all give General's
  // shortest text.
  if (code.empty() || code == "General" || code == "@") return General(v);
  if (code == "0") return Fixed(v, 0);
  if (code == "0.00") return Fixed(v, 2);
  if (code == "#,##0") return Grouped(Fixed(v, 0));
  if (code == "#,##0.00") return Grouped(Fixed(v, 2));
  // Percent codes scale by 100 first: 0.125 under "0%" is 12.5, rounded away from zero to "13%".
  if (code == "0%") return Fixed(v * 100, 0) + "%";
  if (code == "0.00%") return Fixed(v * 100, 2) + "%";
  if (code == "0.00E+00") {
    char buf[64];
    // Example: 1234.5 gives "1.23E+03"; the same one-ulp nudge as Fixed rounds exact halves away
    // from zero.
    std::snprintf(buf, sizeof buf, "%.2E", std::nextafter(v, v < 0 ? -INFINITY : INFINITY));
    return buf;
  }
  // Codes unmatched so far are checked for date parts; the rest, such as the built-in codes 37 to
  // 40 or fractions, fall back to General.
  if (IsDateCode(code)) return FormatDate(v, code, date1904);
  return General(v);
}

}  // namespace ostrel::imports::xlsx
