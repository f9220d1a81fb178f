#pragma once

// An animation that hands each value it computes to a member function of its
// owner, which is also its QObject parent: the spinners, the carousel and its
// images animate their own fields this way instead of through properties.

#include <QVariant>
#include <QVariantAnimation>

template <typename T>
class VariantAnim : public QVariantAnimation {
 public:
  using Setter = void (T::*)(const QVariant& value);

  VariantAnim(T* owner, Setter setter) : QVariantAnimation(owner), m_owner(owner), m_setter(setter) {}

 protected:
  void updateCurrentValue(const QVariant& value) override { (m_owner->*m_setter)(value); }

 private:
  T* m_owner;
  Setter m_setter;
};
