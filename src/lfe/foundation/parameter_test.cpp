/*
 * Tests how parameters compare, register, copy and assign. One test runs a table of factory pairs
 * through Match in both directions; the others build parameters on local lists and read values,
 * sizes and addresses back. Lists hold plain pointers to the parameters, so construction order
 * decides the positions, and a list sees a later change of value without registering again.
 */
#include "lfe/foundation/parameter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace LFE {
namespace {

using DescriptorHandle = std::shared_ptr<FilterDescriptor>;

DescriptorHandle Gaussian(double lambda, double width) {
  return std::make_shared<GaussianFilterDescriptor>(lambda, width, width);
}

// Builds the parameter on the heap because list keeps its address, which must stay the same when
// the result is handed back. The rows go in by assignment, since the constructor takes only the
// list.
template <typename T>
std::unique_ptr<VectorParameter<T>> Rows(ParameterList& list, std::vector<T> rows) {
  auto parameter = std::make_unique<VectorParameter<T>>(list);
  *parameter = rows;
  return parameter;
}

TEST(ParameterTest, MatchFollowsTheRuleOfEachKind) {
  // Its entries outlive the parameters that the cases create and destroy, so nothing here may read
  // through them.
  ParameterList list;  // registration target only
  struct Case {
    const char* what;
    // std::function needs a copyable callable, so the lambdas capture plain values and create the
    // unique_ptr only when called.
    std::function<std::unique_ptr<IParameter>()> a;
    std::function<std::unique_ptr<IParameter>()> b;
    bool match;
  };
  // decltype(value) picks the parameter type from the argument: 1 gives an int parameter and 1.0f
  // a float one. These two fail the dynamic_cast in Match, although 1 == 1.0f.
  auto single = [&list](auto value) {
    return
        [&list, value] { return std::unique_ptr<IParameter>(new SingleValueParameter<decltype(value)>(value, list)); };
  };
  auto rows = [&list](auto values) {
    return [&list, values] { return std::unique_ptr<IParameter>(Rows(list, values)); };
  };
  using Pairs = std::vector<std::pair<float, float>>;
  using Gains = std::vector<WhitePointGain>;
  // The gain tolerance is absolute: 6500 and 6500.0005 differ by less than one part in ten
  // million, yet must not match. The unequal bad lambdas and grain statistics are only about 1e-7
  // apart, which the gain tolerance would accept, so these cases show that their rows compare
  // exactly.
  const Case cases[] = {
      {"equal ints", single(1), single(1), true},
      {"different ints", single(1), single(2), false},
      {"an int never matches a float", single(1), single(1.0f), false},
      {"floats have no tolerance", single(1.0f), single(1.0000001f), false},
      {"equal floats", single(0.001f), single(0.001f), true},
      {"different bools", single(true), single(false), false},
      {"a single value never matches a list", single(1.0f), rows(std::vector<ParamVsGain>{}), false},
      {"white-point gains within 1e-6 match", rows(Gains{{1.0f, 1.0f, 2.4f, 2000.0f}}),
       rows(Gains{{1.0000005f, 1.0f, 2.4f, 2000.0f}}), true},
      {"white-point gains 2e-6 apart differ", rows(Gains{{1.0f, 1.0f, 2.4f, 2000.0f}}),
       rows(Gains{{1.000002f, 1.0f, 2.4f, 2000.0f}}), false},
      {"neighbouring temperatures near 6500 differ", rows(Gains{WhitePointGain()}),
       rows(Gains{{1.0f, 1.0f, 1.0f, 6500.0005f}}), false},
      {"descriptors are counted, not compared", rows(std::vector{Gaussian(-21, 0.3), Gaussian(0, 1.2)}),
       rows(std::vector{Gaussian(5, 0.9), Gaussian(6, 0.1)}), true},
      {"different descriptor counts", rows(std::vector{Gaussian(-21, 0.3)}),
       rows(std::vector{Gaussian(-21, 0.3), Gaussian(0, 1.2)}), false},
      {"rows compare by position", rows(Pairs{{0.0f, 1.2f}, {0.5f, 1.2f}}), rows(Pairs{{0.5f, 1.2f}, {0.0f, 1.2f}}),
       false},
      {"two empty lists", rows(Pairs{}), rows(Pairs{}), true},
      {"lists of different row types", rows(std::vector<ParamVsGain>{}), rows(std::vector<ParamSparseFunctionPair>{}),
       false},
      {"bad lambdas compare every float", rows(std::vector<BadLambda>{{18.0f, 1.5f, 1.0f, 0.1f}}),
       rows(std::vector<BadLambda>{{18.0f, 1.5f, 1.0f, 0.1000001f}}), false},
      {"grain statistics compare every float",
       rows(std::vector<ImageGrainStatistics>{{20, 200, 0.0005f, 0.0006f, 0.0005f, 0.0007f}}),
       rows(std::vector<ImageGrainStatistics>{{20, 200, 0.0005f, 0.0006f, 0.0005f, 0.0007001f}}), false},
      {"equal curves", rows(std::vector<ParamSparseFunctionPair>{{0, 5}, {11, 5}}),
       rows(std::vector<ParamSparseFunctionPair>{{0, 5}, {11, 5}}), true},
      {"gain points compare both floats", rows(std::vector<ParamVsGain>{{3, 2}}),
       rows(std::vector<ParamVsGain>{{3, 2.1f}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto a = c.a();
    const auto b = c.b();
    EXPECT_EQ(a->Match(b.get()), c.match);
    // The dynamic_cast tests the argument against the type of the object called on, so a mixed
    // pair takes a different path in each direction.
    EXPECT_EQ(b->Match(a.get()), c.match);
    // A dynamic_cast of null yields null, which Match reports as no match.
    EXPECT_FALSE(a->Match(nullptr));
  }
}

TEST(ParameterTest, ConstructionRegistersInOrderAndCopiesRegisterNowhere) {
  ParameterList list;
  SingleValueParameter<int> first(7, list);
  VectorParameter<ParamVsGain> second(list);
  ASSERT_EQ(list.size(), 2u);
  // Compares addresses, not values: the list must name this very object.
  EXPECT_EQ(list[0], &first);
  EXPECT_EQ(list[1], &second);

  // The parameter has no push_back of its own; the cast selects the conversion that hands out the
  // stored vector.
  static_cast<std::vector<ParamVsGain>&>(second).push_back(ParamVsGain(3, 2));
  // The copy constructors take no list, so the size checked below stays 2.
  SingleValueParameter<int> firstCopy(first);
  VectorParameter<ParamVsGain> secondCopy(second);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(static_cast<int>(firstCopy), 7);
  // Stops the test on a wrong count, because the indexing that follows has no range check.
  ASSERT_EQ(secondCopy.size(), 1u);
  EXPECT_EQ(secondCopy[0], ParamVsGain(3, 2));
}

TEST(ParameterTest, ReadsWritesAndAssignsThroughTheStoredValue) {
  ParameterList list;
  SingleValueParameter<float> value(1.3f, list);
  const SingleValueParameter<float>& reader = value;
  EXPECT_EQ(static_cast<const float&>(reader), 1.3f);
  // Equal addresses show that the const and the writable conversion both refer to the stored
  // value, not to a temporary.
  EXPECT_EQ(&static_cast<const float&>(reader), &static_cast<float&>(value));

  static_cast<float&>(value) = 2.0f;
  // The reader sees the write made through the other name, and converts to float implicitly in the
  // product.
  EXPECT_EQ(reader * 2.0f, 4.0f);
  // The const alias turns the next assignment into a self-assignment, which must leave the value
  // at 2.
  const SingleValueParameter<float>& self = value;
  value = self;
  EXPECT_EQ(static_cast<float>(value), 2.0f);
  value = 0.5f;
  SingleValueParameter<float> other(9.0f, list);
  other = value;
  EXPECT_EQ(static_cast<float>(other), 0.5f);
  // Only the two constructions registered; the assignments in between added no entry.
  EXPECT_EQ(list.size(), 2u);

  VectorParameter<std::pair<float, float>> rows(list);
  rows = std::vector<std::pair<float, float>>{{0.0f, 1.2f}, {12.0f, 0.25f}};
  const VectorParameter<std::pair<float, float>>& selfRows = rows;
  // Self-assignment again, this time with rows that must both survive.
  rows = selfRows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].second, 0.25f);
  rows[1].second = 0.5f;
  const std::vector<std::pair<float, float>>& stored = rows;
  EXPECT_EQ(stored[1].second, 0.5f);
}

TEST(ParameterListTest, ComparesPositionByPosition) {
  ParameterList empty1;
  ParameterList empty2;
  EXPECT_TRUE(empty1 == empty2);

  ParameterList shortList;
  ParameterList longList;
  SingleValueParameter<int> a1(1, shortList);
  SingleValueParameter<int> b1(1, longList);
  SingleValueParameter<int> b2(2, longList);
  EXPECT_FALSE(shortList == longList);
  // With the longer list on the left, comparing without the length check would read entry 1 of a
  // list that has only entry 0.
  EXPECT_FALSE(longList == shortList);

  SingleValueParameter<int> a2(2, shortList);
  EXPECT_TRUE(shortList == longList);
  // Changes the value in place. The list points to a2, so the next comparison sees 3 against 2.
  a2 = 3;
  EXPECT_FALSE(shortList == longList);
}

TEST(ParameterListTest, CopyNamesTheSameParametersAndAssignmentChangesNothing) {
  ParameterList source;
  SingleValueParameter<int> a(1, source);
  ParameterList copy(source);
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0], &a);

  ParameterList target;
  SingleValueParameter<int> b(1, target);
  SingleValueParameter<int> c(1, target);
  // The lists differ in length, so a real assignment would show in the size as well as in the
  // addresses.
  target = source;
  ASSERT_EQ(target.size(), 2u);
  EXPECT_EQ(target[0], &b);
  EXPECT_EQ(target[1], &c);
}

}  // namespace
}  // namespace LFE
