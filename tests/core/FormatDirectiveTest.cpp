// Parsing of directives: invalid ones, which arguments are consumed,
// and the character and string conversions' padding and precision.
#include <gtest/gtest.h>

#include <Vantle.h>

#include <cstring>
#include <string>

#include "FormatHarness.h"
#include "core/VnFormat.h"

namespace {

using namespace formattest;

TEST(FormatDirective, InvalidDirectivesResumeAtTheOffendingCharacter) {
  // An invalid directive takes no argument of its own, so the next
  // one gets it.
  const Case cases[] = {
      CASE("q", "%q"),
      CASE("F3", "%F%d", 3),
      CASE("D3", "%D%d", 3),
      CASE("-d7", "%5-d%d", 7),  // flag after the width
      CASE("+f", "%.2+f"),       // flag after the precision
      CASE(".2f", "%.3.2f"),     // second '.'
      CASE("5d", "%l5d"),        // digit after a length modifier
      CASE(".2d", "%h.2d"),
      CASE("*d", "%ll*d"),
      CASE("3d", "%I3d"),  // "I3" is not "I32"
      CASE("%d", "%5%d"),  // the offending '%' is plain text
      CASE("q4", "%*q%d", 9, 4),  // a '*' before the fault has taken its argument
      CASE("abc", "abc%"),  // '%' at the end outputs nothing
      CASE("ab", "ab%-08.3l"),
      CASE("100%", "100%%"),
      CASE("3", "%n%d", 3),  // %n and %Z take no argument
      CASE("3", "%Z%d", 3),
      CASE("[]5", "[%10s]%d", (const char*)nullptr, 5),
      CASE("x7", "%lcx%hhd", 0, 7),  // a second length modifier is taken
  };
  Check(std::begin(cases), std::end(cases));
}

TEST(FormatDirective, CharactersAndStrings) {
  const char unterminated[2] = {'x', 'y'};
  const Case cases[] = {
      CASE("A", "%c", 'A'),
      CASE("  A", "%3c", 'A'),
      CASE("A  |", "%-3c|", 'A'),
      CASE("00A", "%03c", 'A'),
      CASE("A", "%c", 0x141),  // narrow argument: 8 bits of the slot
      CASE("[]", "[%c]", 0),   // no terminator inside the output
      CASE("   ab", "%5s", "ab"),
      CASE("ab   |", "%-5s|", "ab"),
      CASE("000ab", "%05s", "ab"),
      CASE("ab", "%.2s", "abcdef"),
      CASE("", "%.0s", "abc"),
      CASE("xy", "%.2s", unterminated),  // a precision bounds the read
      CASE("abc", "%1s", "abc"),
      CASE("\xC3", "%.1s", "\xC3\xA9"),  // the precision counts units
      CASE("a\xC3\xA9z", "a%sz", "\xC3\xA9"),
      CASE("héllo wörld", "h\xC3\xA9%s w\xC3\xB6rld", "llo"),
  };
  Check(std::begin(cases), std::end(cases));
}

}  // namespace
