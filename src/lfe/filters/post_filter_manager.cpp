/*
 * Fills the filter registry from one table and creates filters from it by name. Each entry goes
 * into two containers: infos keeps the display name and the order, factories maps the lowered name
 * to its factory. Registration and lookup both pass through Lowered, which is what makes the match
 * ignore case.
 */
#include "lfe/filters/post_filter_manager.h"

#include <locale>
#include <utility>

#include "lfe/filters/funhouse_post_filter.h"
#include "lfe/filters/glass_post_filter.h"
#include "lfe/filters/outline_post_filter.h"
#include "lfe/filters/tile_post_filter.h"
#include "lfe/filters/uber_post_filter.h"
#include "lfe/foundation/exception.h"
#include "lfe/foundation/messages.h"

namespace LFE {

namespace {

std::string Lowered(std::string name) {
  const auto& facet = std::use_facet<std::ctype<char>>(std::locale());
  for (char& c : name) c = facet.tolower(c);
  return name;
}

// Returns the base pointer type so that factories of different classes fit in one table; the
// arguments go to the factory's constructor, as with the 2 for the tiles.
template <class Factory, class... Args>
std::shared_ptr<IPostFilterFactory> MakeFactory(Args&&... args) {
  return std::make_shared<Factory>(std::forward<Args>(args)...);
}

}  // namespace

PostFilterManager::PostFilterManager() {
  struct Row {
    std::shared_ptr<IPostFilterFactory> factory;
    const char* name;
    const char* description;
  };
  // The row order is the order getPostFilterInfo reports, so moving a row changes the list callers
  // see.
  const Row rows[] = {
      {MakeFactory<RegularTilePostFilterFactory>(2), "Mosaic", "Assemble the images by tiles"},
      {MakeFactory<GlassPostFilterFactory>(), "Glass", "Glass distortion image"},
      {MakeFactory<FunhousePostFilterFactory>(), "Carnival", "Funhouse mirror filter"},
      {MakeFactory<OutlinePostFilterFactory>(), "Line Art", "Outline image"},
      {MakeFactory<DesaturateOOFPostFilterFactory>(), "Crayon", "Desaturate out-of-focus regions"},
      {MakeFactory<BlurOOFPostFilterFactory>(), "Blur+", "Exaggerate blur on out-of-focus regions"},
      {MakeFactory<PopPostFilterFactory>(), "Pop", "Pop-out the subject by making it more prominent"},
      {MakeFactory<FilmNoirPostFilterFactory>(), "Film Noir",
       "Dramatic black and white with deep shadows, like a classic crime film"},
      {MakeFactory<EightTrackPostFilterFactory>(), "8-Track", "Old faded effect"},
  };
  for (const Row& row : rows) {
    // addPostFilter takes a non-const reference, which the const row cannot bind to, hence the
    // copy of the pointer.
    std::shared_ptr<IPostFilterFactory> factory = row.factory;
    addPostFilter(factory, row.name, row.description);
  }
}

std::shared_ptr<IPostFilter> PostFilterManager::getPostFilterByName(std::string name) const {
  const auto found = factories.find(Lowered(std::move(name)));
  if (found == factories.end()) return {};
  return std::shared_ptr<IPostFilter>(found->second->create());
}

std::vector<PostFilterInfo> PostFilterManager::getPostFilterInfo() const { return infos; }

void PostFilterManager::addPostFilter(std::shared_ptr<IPostFilterFactory>& factory, std::string name,
                                      std::string description) {
  // Lowered first because name is moved from below. The duplicate check comes before both
  // insertions, so a refused name leaves the list and the map as they were.
  std::string lowered = Lowered(name);
  if (factories.count(lowered) != 0) Throw(Msg::kThePostFilterOfIdenticalNameExists);
  infos.emplace_back(std::move(name), std::move(description));
  factories.emplace(std::move(lowered), factory);
}

}  // namespace LFE
