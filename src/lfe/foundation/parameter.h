#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lfe/foundation/filter_descriptor.h"
#include "lfe/foundation/image_grain_statistics.h"

namespace LFE {

// Engine tuning values are typed parameter objects grouped into parameter
// sets. Parameters are positional: a set's list holds one entry per member in
// declaration order, and exists only to compare two sets member by member.
// Labels are always empty and nothing looks a parameter up by name.
//
// A parameter set holds a ParameterList as its first member, then its
// parameters, each constructed from that list so that it registers itself.
// Its copy assignment may be the member-wise default (list assignment does
// nothing); its copy constructor must not copy the list, which would point
// into the source, but let its own members register again.

class IParameter {
 public:
  virtual ~IParameter() = default;

  // True when `other` is a parameter of the same kind whose value equals this
  // one's by the rule of that kind; false for null or any other kind.
  virtual bool Match(const IParameter* other) const = 0;

 protected:
  IParameter() = default;
  IParameter(const IParameter&) = default;
  IParameter& operator=(const IParameter&) = default;
};

// The registered parameters of one set, in registration order; not owned.
class ParameterList {
 public:
  ParameterList() = default;
  // Copies the pointers themselves: a copied list still names the source's
  // parameters, which is why parameter sets never copy their list.
  ParameterList(const ParameterList&) = default;
  // Does nothing: a list's entries never change through assignment.
  ParameterList& operator=(const ParameterList&) { return *this; }
  virtual ~ParameterList() = default;

  void push_back(IParameter* const& parameter) { entries.push_back(parameter); }

  // Equal lengths and every entry matching the entry at the same position.
  virtual bool operator==(const ParameterList& other) const;

  std::size_t size() const { return entries.size(); }
  const IParameter* operator[](std::size_t index) const { return entries[index]; }

 private:
  std::vector<IParameter*> entries;
};

// One value of type T; compared exactly by T's equality (no float tolerance).
template <typename T>
class SingleValueParameter final : public IParameter {
 public:
  // Registers the new parameter at the end of `list`, as its last step.
  SingleValueParameter(const T& value, ParameterList& list) : value(value) { list.push_back(this); }
  // Copies value and label; the copy registers nowhere.
  SingleValueParameter(const SingleValueParameter& other) : IParameter(other), value(other.value), name(other.name) {}
  // Copies the value; the label stays.
  SingleValueParameter& operator=(const SingleValueParameter& other) {
    if (this != &other) value = other.value;
    return *this;
  }
  SingleValueParameter& operator=(const T& newValue) {
    value = newValue;
    return *this;
  }
  ~SingleValueParameter() override = default;

  // How every algorithm reads and writes a setting: the stored value itself.
  operator T&() { return value; }
  operator const T&() const { return value; }

  bool Match(const IParameter* other) const override {
    const auto* same = dynamic_cast<const SingleValueParameter*>(other);
    return same != nullptr && value == same->value;
  }

 private:
  T value;
  std::string name;
};

// How a list parameter compares row i of two lists, one rule per row type.
// White-point gains are near-equal within the engine's float tolerance;
// descriptor handles are not compared (only the row counts must agree);
// every other row compares all its floats exactly.
bool RowsMatch(const WhitePointGain& a, const WhitePointGain& b);
inline bool RowsMatch(const std::shared_ptr<FilterDescriptor>&, const std::shared_ptr<FilterDescriptor>&) {
  return true;
}
inline bool RowsMatch(const std::pair<float, float>& a, const std::pair<float, float>& b) { return a == b; }
inline bool RowsMatch(const BadLambda& a, const BadLambda& b) { return a == b; }
inline bool RowsMatch(const ImageGrainStatistics& a, const ImageGrainStatistics& b) { return a == b; }
inline bool RowsMatch(const ParamVsGain& a, const ParamVsGain& b) { return a == b; }
inline bool RowsMatch(const ParamSparseFunctionPair& a, const ParamSparseFunctionPair& b) { return a == b; }

// An ordered list of rows of type T, owned by the parameter. Rows are added
// after construction through the writable vector access.
template <typename T>
class VectorParameter final : public IParameter {
 public:
  // No rows; registers the new parameter at the end of `list`.
  explicit VectorParameter(ParameterList& list) { list.push_back(this); }
  // Copies rows and label; the copy registers nowhere.
  VectorParameter(const VectorParameter& other) : IParameter(other), values(other.values), name(other.name) {}
  // Replaces the rows by copies of the other's; the label stays.
  VectorParameter& operator=(const VectorParameter& other) {
    if (this != &other) values = other.values;
    return *this;
  }
  VectorParameter& operator=(const std::vector<T>& rows) {
    values = rows;
    return *this;
  }
  ~VectorParameter() override = default;

  operator std::vector<T>&() { return values; }
  operator const std::vector<T>&() const { return values; }

  std::uint32_t size() const { return static_cast<std::uint32_t>(values.size()); }
  // No range check: index runs from 0 to size() - 1.
  T& operator[](const int& index) { return values[static_cast<std::size_t>(index)]; }
  const T& operator[](const int& index) const { return values[static_cast<std::size_t>(index)]; }

  // Same row count and every row matching the row at the same position.
  bool Match(const IParameter* other) const override {
    const auto* same = dynamic_cast<const VectorParameter*>(other);
    if (same == nullptr || same->values.size() != values.size()) return false;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!RowsMatch(values[i], same->values[i])) return false;
    }
    return true;
  }

 private:
  std::vector<T> values;
  std::string name;
};

}  // namespace LFE
