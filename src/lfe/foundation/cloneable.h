#pragma once

namespace LFE {

// Root of every engine object that can be copied through a base pointer.
// Engine classes derive from it virtually, so an object reached through
// several engine interfaces holds exactly one ICloneable.
class ICloneable {
 public:
  virtual ~ICloneable() = default;

  // A new heap copy of this object, owned by the caller. How deep the copy
  // goes is each class's own contract (images, for instance, copy pixels).
  virtual ICloneable* Clone() const = 0;

 protected:
  ICloneable() = default;
  ICloneable(const ICloneable&) = default;
  ICloneable& operator=(const ICloneable&) = default;
};

}  // namespace LFE
