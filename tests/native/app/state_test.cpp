#include "app/state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <typeindex>

namespace {

struct Counter {
  int value = 0;
};
struct Named {
  explicit Named(std::string n) : name(std::move(n)) {}
  std::string name;
};
struct Unregistered {};

TEST(StateRegistry, OneObjectPerType) {
  app::StateRegistry reg;
  Counter& c = reg.manage<Counter>();
  c.value = 5;
  EXPECT_EQ(&reg.get<Counter>(), &c);
  EXPECT_EQ(reg.get<Counter>().value, 5);
  EXPECT_EQ(reg.manage<Named>("x").name, "x");

  EXPECT_THROW(reg.manage<Counter>(), std::logic_error);
  // The failed registration replaced nothing.
  EXPECT_EQ(&reg.get<Counter>(), &c);
  EXPECT_EQ(reg.order().size(), 2u);
}

TEST(StateRegistry, UnregisteredTypeThrows) {
  app::StateRegistry reg;
  reg.manage<Counter>();
  EXPECT_THROW(reg.get<Unregistered>(), std::logic_error);
  EXPECT_EQ(reg.try_get<Unregistered>(), nullptr);
}

TEST(StateRegistry, OrderIsRegistrationOrder) {
  app::StateRegistry reg;
  reg.manage<Named>("a");
  reg.manage<Unregistered>();
  reg.manage<Counter>();
  const std::vector<std::type_index> expected{typeid(Named), typeid(Unregistered), typeid(Counter)};
  EXPECT_EQ(reg.order(), expected);
}

}  // namespace
