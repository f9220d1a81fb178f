#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lfe/filters/post_filter.h"
#include "lfe/foundation/post_filter_info.h"

namespace LFE {

// The registry of the creative filters offered to the user: their names and
// descriptions in a fixed order, and a factory per name. Names are matched
// without regard to case (each byte lowered through the global locale).
// Built complete by its constructor and only read afterwards; it takes no
// lock, so it is used from the thread that owns it.
class PostFilterManager {
 public:
  PostFilterManager();

  // A new filter for a registered name in any case, a separate object on
  // every call; an empty pointer for any other name (nothing is thrown).
  std::shared_ptr<IPostFilter> getPostFilterByName(std::string name) const;

  // The registered filters in registration order, names as registered.
  std::vector<PostFilterInfo> getPostFilterInfo() const;

 protected:
  // Raises "The post-filter of identical name exists" when the lowered name
  // is already registered; otherwise appends the filter.
  void addPostFilter(std::shared_ptr<IPostFilterFactory>& factory, std::string name, std::string description);

 private:
  std::vector<PostFilterInfo> infos;
  std::map<std::string, std::shared_ptr<IPostFilterFactory>> factories;  // by lowered name
};

}  // namespace LFE
