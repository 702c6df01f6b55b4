#include "driver/cell.h"

#include "driver/records.h"

namespace ostrel::driver {
namespace {

constexpr int64_t kMaxSafe = (int64_t(1) << 53) - 1;

}  // namespace

Cell Cell::Of(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return Cell();
    case Json::value_t::boolean:
      return Bool(value.get<bool>());
    case Json::value_t::number_integer:
      return Int(value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return UInt(value.get<uint64_t>());
    case Json::value_t::number_float:
      return Real(value.get<double>());
    case Json::value_t::string:
      return Text(value.get_ref<const std::string&>());
    default:
      return Tree(value);
  }
}

Json ToJson(const Cell& cell) {
  switch (cell.kind()) {
    case Cell::Kind::kNull:
      return nullptr;
    case Cell::Kind::kBool:
      return cell.boolean();
    case Cell::Kind::kInt:
      return cell.integer();
    case Cell::Kind::kUInt:
      return cell.unsigned_integer();
    case Cell::Kind::kReal:
      return cell.real();
    case Cell::Kind::kText:
      return std::string(cell.text());
    case Cell::Kind::kTree:
      return cell.tree();
  }
  return nullptr;
}

void AppendJson(std::string& out, const Cell& cell) {
  switch (cell.kind()) {
    case Cell::Kind::kNull:
      out += "null";
      return;
    case Cell::Kind::kBool:
      out += cell.boolean() ? "true" : "false";
      return;
    case Cell::Kind::kInt: {
      int64_t v = cell.integer();
      bool safe = v <= kMaxSafe && v >= -kMaxSafe;
      if (!safe) out += '"';
      AppendJsonInt(out, v);
      if (!safe) out += '"';
      return;
    }
    case Cell::Kind::kUInt: {
      uint64_t v = cell.unsigned_integer();
      bool safe = v <= uint64_t(kMaxSafe);
      if (!safe) out += '"';
      AppendJsonUInt(out, v);
      if (!safe) out += '"';
      return;
    }
    case Cell::Kind::kReal:
      AppendJsonReal(out, cell.real());
      return;
    case Cell::Kind::kText:
      AppendJsonString(out, cell.text());
      return;
    case Cell::Kind::kTree:
      out += DumpJson(SafeCell(cell.tree()));
      return;
  }
}

}  // namespace ostrel::driver
