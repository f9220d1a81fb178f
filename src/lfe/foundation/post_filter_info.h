#pragma once

#include <string>
#include <utility>

namespace LFE {

// The name and description of a registered creative post filter, as the
// post-filter manager lists them.
class PostFilterInfo {
 public:
  PostFilterInfo(std::string name, std::string description)
      : m_name(std::move(name)), m_description(std::move(description)) {}

  std::string name() const { return m_name; }
  std::string description() const { return m_description; }

 private:
  std::string m_name;
  std::string m_description;
};

}  // namespace LFE
