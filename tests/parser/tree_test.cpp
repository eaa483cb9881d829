// The element tree (KeepTree) and its release.
#include <gtest/gtest.h>

#include <string>

#include "parser_test_util.h"

namespace {

// Renders a tree as a(x=1)[text,b[],...].
std::string Render(const element* e) {
  std::string s = ptest::Show(e->name, e->namelen);
  // The parser keeps a 0 byte right after each name's namelen characters; a name without it adds a
  // marker to the string, so the expected shape no longer matches.
  if (e->name[e->namelen] != 0) s += "<name not 0-terminated>";
  if (e->attrcnt > 0) {
    s += "(";
    for (long i = 0; i < e->attrcnt; ++i) {
      const pair* p = e->attrs[i];
      s += (i ? " " : "") + ptest::Show(p->name, p->namelen) + "=" +
           (p->val ? ptest::Show(p->val, p->vallen) : "");
    }
    s += ")";
  } else if (e->attrs) {
    s += "<non-null attrs>";
  }
  s += "[";
  if (e->contentcnt == 0 && e->content) s += "<non-null content>";
  for (long i = 0; i < e->contentcnt; ++i) {
    const item* it = e->content[i];
    if (i) s += ",";
    // An item with len above 0 is a run of text in code points; len 0 marks a child element held
    // in data, whose parent must lead back to e.
    if (it->len > 0) {
      s += "'" + ptest::Show(static_cast<unsigned long*>(it->data), it->len) + "'";
    } else {
      const element* child = static_cast<const element*>(it->data);
      if (child->parent != e) s += "<bad parent>";
      s += Render(child);
    }
  }
  return s + "]";
}

// events is the first SetOptions argument; Shapes parses each case both ways and expects the same
// tree from each.
std::string Tree(const std::string& doc, bool events = false) {
  vt::TempFile f(doc);
  ptest::CaptureReports cap;
  MxlParser p;
  p.SetOptions(events, true, false);
  element* root = p.ParseFile(f.path(), nullptr);
  std::string s = root ? Render(root) : "(null)";
  if (root && root->parent) s += "<root has a parent>";
  MxlFreeTree(root);
  return s;
}

// Elements left open close at the end of input, an end tag closes the open elements inside it,
// text after the root is dropped, and a start tag cut inside its attributes still yields an empty
// element.
TEST(Tree, Shapes) {
  struct Case {
    const char* doc;
    const char* tree;
  } cases[] = {
      {"<r>a<b/>c</r>\n", "r['a',b[],'c','\\n']"},
      {"<r x='1' y=''><b>t</b></r>", "r(x=1 y=)[b['t']]"},
      {"text only", "(null)"},
      {"<r><a><b>x", "r[a[b['x']]]"},
      {"<r><a><b><c></a>y</r>", "r[a[b[c[]]],'y']"},
      {"<r/>\ntail", "r[]"},
      {"<r><e a='1'\n", "r[e[]]"},
      {"<r><e a='1' b='2", "r[e[]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(Tree(c.doc), c.tree);
    EXPECT_EQ(Tree(c.doc, true), c.tree);
  }
}

TEST(Tree, NoTreeWithoutKeepTree) {
  vt::TempFile f("<r>x</r>");
  MxlParser p;
  p.SetOptions(false, false, false);
  EXPECT_EQ(p.ParseFile(f.path(), nullptr), nullptr);
  MxlFreeTree(nullptr);
}

TEST(Tree, DeepTreeIsReleasedWithoutRecursion) {
  const int depth = 100000;
  std::string doc;
  for (int i = 0; i < depth; ++i) doc += "<d>";
  doc += "x";
  for (int i = 0; i < depth; ++i) doc += "</d>";
  vt::TempFile f(doc);
  MxlParser p;
  element* root = p.ParseFile(f.path(), nullptr);
  ASSERT_NE(root, nullptr);
  int n = 1;
  const element* e = root;
  // Each level holds one item, a child element, until the innermost, whose single item is the text
  // x with len above 0; n counts the elements passed on the way down.
  while (e->contentcnt == 1 && e->content[0]->len == 0) {
    e = static_cast<const element*>(e->content[0]->data);
    ++n;
  }
  EXPECT_EQ(n, depth);
  EXPECT_EQ(e->contentcnt, 1);
  MxlFreeTree(root);
}

TEST(Tree, ParserObjectIsReusable) {
  vt::TempFile a("<a><b>"), b("<c/>");
  MxlParser p;
  element* t1 = p.ParseFile(a.path(), nullptr);
  element* t2 = p.ParseFile(b.path(), nullptr);
  ASSERT_NE(t1, nullptr);
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(Render(t1), "a[b[]]");
  EXPECT_EQ(Render(t2), "c[]");
  MxlFreeTree(t1);
  MxlFreeTree(t2);
}

}  // namespace
