"""The export check against small bindings: each binding's way of declaring is read, and a
binding that lacks one export fails the check, naming it. Then the real header and Python
package of this tree, with one declaration taken out of a copy."""
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_bindings  # noqa: E402

HEADER = """/* KESTROLAN_API int32_t InAComment(void); */
#define KESTROLAN_API __attribute__((visibility("default")))
KESTROLAN_API const char* SendOne(const ScaleConfig* scales,
                                  int32_t scaleCount);
KESTROLAN_API int64_t ReadOption(int32_t option);
KESTROLAN_API void SetHandler(Callback callback, void* user);
"""
PYTHON = """PROTOTYPES: Dict[str, Any] = {
    "SendOne": (_text, [_i32]),
    "ReadOption": (_i64, [_i32]),
    "SetHandler": (None, []),
}
"""
CSHARP = """static class Native {
    [DllImport(Library, CallingConvention = C)]
    public static extern IntPtr SendOne(ScaleConfig[] scales, int scaleCount);
    [DllImport(Library, EntryPoint = "ReadOption", CallingConvention = C)]
    public static extern long GetOption(int option);
    // public static extern void SetHandler(); is only a comment
    [DllImport(Library, CallingConvention = C)]
    [return: MarshalAs(UnmanagedType.I4)]
    internal static extern void SetHandler(Callback callback, IntPtr user);
}
"""
PASCAL = """function SendOne(Scales: PScaleConfig;
  ScaleCount: Int32): PAnsiChar; cdecl; external KestrolanLibrary name 'SendOne';
function GetOption(Option: Int32): Int64; cdecl; external KestrolanLibrary name 'ReadOption';
{ function Phantom: Int32; cdecl; external KestrolanLibrary; }
procedure SetHandler(Callback: Pointer; User: Pointer); cdecl; external KestrolanLibrary;
"""
FILES = {"python": ("binding.py", PYTHON), "csharp": ("Binding.cs", CSHARP),
         "pascal": ("binding.pas", PASCAL)}
# (binding, the declaration taken out, the export it declares)
REMOVALS = [
    ("python", '    "ReadOption": (_i64, [_i32]),\n', "ReadOption"),
    ("csharp", '    [DllImport(Library, EntryPoint = "ReadOption", CallingConvention = C)]\n'
               '    public static extern long GetOption(int option);\n', "ReadOption"),
    ("csharp", "    internal static extern void SetHandler(Callback callback, IntPtr user);\n",
     "SetHandler"),
    # Only the extern line: its attribute, left behind, must not lend its entry point to the
    # declaration after it.
    ("csharp", "    public static extern long GetOption(int option);\n", "ReadOption"),
    ("pascal", "function SendOne(Scales: PScaleConfig;\n  ScaleCount: Int32): PAnsiChar; cdecl; "
               "external KestrolanLibrary name 'SendOne';\n", "SendOne"),
    ("pascal", "procedure SetHandler(Callback: Pointer; User: Pointer); cdecl; "
               "external KestrolanLibrary;\n", "SetHandler"),
]


class Fixture(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def bindings(self, **changed):
        return {b: self.write(name, changed.get(b, text)) for b, (name, text) in FILES.items()}


class SmallBindings(Fixture):
    def test_the_header_s_exports_are_read_without_comments_and_the_macro(self):
        self.assertEqual(check_bindings.header_exports(self.write("k.h", HEADER)),
                         ["SendOne", "ReadOption", "SetHandler"])

    def test_complete_bindings_pass(self):
        lines = check_bindings.check(self.write("k.h", HEADER), self.bindings())
        self.assertEqual(lines, ["%s declares all 3 exports" % b for b in FILES])

    def test_a_binding_lacking_one_declaration_fails_naming_it(self):
        header = self.write("k.h", HEADER)
        for binding, removed, export in REMOVALS:
            with self.subTest(binding=binding, export=export):
                text = FILES[binding][1]
                self.assertIn(removed, text)
                lines = check_bindings.check(header, self.bindings(
                    **{binding: text.replace(removed, "")}))
                failed = [line for line in lines if line.startswith("MISSING")]
                self.assertEqual(len(failed), 1)
                self.assertTrue(failed[0].startswith("MISSING %s" % binding), failed[0])
                self.assertTrue(failed[0].endswith("lacks 1 of 3 exports: " + export),
                                failed[0])


class ThisTree(Fixture):
    def test_the_python_package_lacking_one_export_fails_the_command(self):
        package = os.path.dirname(check_bindings.DEFAULTS["python"])
        copy = os.path.join(self.folder, "kestrolan")
        shutil.copytree(os.path.join(package, "kestrolan"), copy)
        native = os.path.join(copy, "native.py")
        with open(native) as f:
            text = f.read()
        line = re.search(r'^    "DataSyncPlan": .*\n', text, flags=re.M).group(0)
        with open(native, "w") as f:
            f.write(text.replace(line, ""))
        self.assertEqual(check_bindings.main(
            ["--python", check_bindings.DEFAULTS["python"]]), 0)
        self.assertEqual(check_bindings.main(["--python", copy]), 1)
        lines = check_bindings.check(check_bindings.DEFAULTS["header"], {"python": copy})
        self.assertTrue(lines[0].endswith(": DataSyncPlan"), lines[0])


if __name__ == "__main__":
    unittest.main()
