#!/usr/bin/env python3
"""Tests of doxygen_filter.py: what it makes of the comments of a small header."""
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import doxygen_filter  # noqa: E402

HEADER = """\
// The banner.
//
// Example:
//   Thing t = MakeThing();
// More text.
#ifndef THING_H_
#define THING_H_

namespace ns {

// A thing.
class Thing : public Base {
 public:
  // Converts it.
  int To() const;
  int ToWithContext(int ctx) const;
  int Other() const;

  // The size.
  int size() const;

  // The name.
  std::string name() const;
  std::string type_name() const override;

  // Runs it:
  //   - first this;
  //     then that.
  void Run() {
    // Inside a body.
    int a = 1;
    int b = 2;
  }

  // Defaults.
  int v = 0;  // the value
  const char* url = "http://x";  // NOLINT
};

// Hashes as its name.
template <class T>
struct std::hash<T> {
  size_t operator()(const T& v) const noexcept;
};

}  // namespace ns

#endif  // THING_H_
"""


def line_of(lines, text):
    """The index of the line that contains `text`."""
    return next(i for i, l in enumerate(lines) if text in l)


class FilterTest(unittest.TestCase):
    def setUp(self):
        self.source = HEADER.split("\n")
        self.out = doxygen_filter.filter_lines(self.source)

    def at(self, text):
        return self.out[line_of(self.source, text)]

    def test_changes_comments_only_and_keeps_every_line_in_place(self):
        self.assertEqual(len(self.out), len(self.source))
        self.assertIsNone(doxygen_filter.changed_code(self.source, self.out))
        damaged = list(self.out)
        damaged[line_of(self.source, '"http://x"')] = '  const char* url = ;  /** @} */http://x";'
        self.assertEqual(doxygen_filter.changed_code(self.source, damaged),
                         line_of(self.source, '"http://x"'))

    def test_banner_is_the_file_documentation_with_its_example_as_code(self):
        self.assertEqual(self.out[0], "/// The banner.")
        self.assertTrue(self.at("// Example:").endswith("Example: @code"))
        self.assertTrue(self.at("Thing t = MakeThing();").endswith("@endcode"))
        self.assertTrue(self.at("// More text.").endswith("More text. \\file"))

    def test_comment_above_a_run_of_declarations_groups_them_until_a_blank_line(self):
        self.assertTrue(self.at("// Converts it.").endswith("@{"))
        self.assertIn("/** @} */", self.at("int Other() const;"))
        self.assertNotIn("@{", self.at("// The size."))  # one declaration: no group
        self.assertNotIn("@}", self.at("int size() const;"))

    def test_an_override_ends_the_run(self):
        self.assertNotIn("@{", self.at("// The name."))
        self.assertNotIn("@}", self.at("type_name() const override;"))

    def test_class_definitions_lists_and_function_bodies_are_not_grouped_or_code(self):
        self.assertEqual(self.at("// A thing."), "/// A thing.")
        self.assertEqual(self.at("//   - first this;"), "  ///   - first this;")
        self.assertEqual(self.at("//     then that."), "  ///     then that.")
        self.assertNotIn("@{", self.at("// Inside a body."))

    def test_trailing_comments_but_not_nolint_preprocessor_or_string_contents(self):
        self.assertEqual(self.at("int v = 0;"), "  int v = 0;  ///< the value")
        # The group's end goes after the code, not into the string literal or the NOLINT.
        self.assertEqual(self.at('"http://x"'),
                         '  const char* url = "http://x";  /** @} */  // NOLINT')
        self.assertEqual(self.at("#endif"), "#endif  // THING_H_")

    def test_std_specialisation_is_left_out(self):
        self.assertTrue(self.at("// Hashes as its name.").startswith("/** @cond */"))
        self.assertTrue(self.out[line_of(self.source, "struct std::hash") + 2]
                        .endswith("/** @endcond */"))

    def test_included_members_join_the_group_of_the_comment_above_the_include(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "x"))
            with open(os.path.join(root, "x", "m.inc"), "w", encoding="utf-8") as f:
                f.write("// Generated.\nint A() const;\nint B() const;\n")
            source = ["// File.", "", "class C {", " public:", "  // Conversions.",
                      '#include "x/m.inc"', "};"]
            out = doxygen_filter.filter_lines(source, root)
        self.assertEqual(len(out), len(source))
        self.assertTrue(out[4].endswith("Conversions. @{"))
        self.assertEqual(out[5], "int A() const; int B() const;  /** @} */")


if __name__ == "__main__":
    unittest.main()
