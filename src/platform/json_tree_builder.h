#pragma once
// The tree-building half of a SAX handler for nlohmann's parser: each value goes to the root, to the
// end of the open array, or to the slot of the object's last key. An object's members are appended,
// never searched (ordered_json would search its keys at each insertion: quadratic in the keys), so a
// repeated key stays a second entry. Handlers built on it hide the callbacks they treat otherwise
// (NUL bytes, nesting, repeated keys, binary values, parse errors).

#include "platform/json.h"

#include <cstddef>
#include <string>
#include <vector>

namespace velmo {

class JsonTreeBuilder {
 public:
  Json root;
  std::string error;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }

  bool start_object(std::size_t) {
    open(Json::object());
    return true;
  }
  bool key(Json::string_t& k) {
    add_key(std::move(k));
    return true;
  }
  bool end_object() {
    close();
    return true;
  }
  bool start_array(std::size_t) {
    open(Json::array());
    return true;
  }
  bool end_array() {
    close();
    return true;
  }

 protected:
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  // Places an empty array or object and makes it the one values go into.
  void open(Json empty) { stack_.push_back(place(std::move(empty))); }
  void add_key(Json::string_t&& k) {
    auto& obj = stack_.back()->get_ref<Json::object_t&>();
    obj.emplace_back(std::move(k), nullptr);  // the vector's own append: no search
    slot_ = &obj.back().second;
  }
  // Ends the innermost open array or object and answers it.
  const Json& close() {
    const Json* done = stack_.back();
    stack_.pop_back();
    return *done;
  }
  // How many arrays and objects are open.
  std::size_t depth() const { return stack_.size(); }

 private:
  std::vector<Json*> stack_;
  Json* slot_ = nullptr;

  Json* place(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      auto& arr = top.get_ref<Json::array_t&>();
      arr.push_back(std::move(v));
      return &arr.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
};

}  // namespace velmo
