// What a call prints on the standard streams.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vost::test {

struct Printed {
  std::string out;
  std::string err;
};

template <class Call>
Printed capture(Call&& call) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  call();
  Printed printed;
  printed.err = testing::internal::GetCapturedStderr();
  printed.out = testing::internal::GetCapturedStdout();
  return printed;
}

}  // namespace vost::test
