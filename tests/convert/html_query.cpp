#include "tests/convert/html_query.h"

#include <gtest/gtest.h>

#include "convert/htmlparse.h"

namespace converttest {

std::vector<Element> elementsOf(const std::string& html) {
  const kivconvert::HtmlTree tree(html);
  std::vector<Element> found;
  // Each open element's index in `found`, to give it the text inside.
  struct Frame {
    const GumboNode* node;
    unsigned next;
    std::size_t index;
  };
  std::vector<Frame> stack;
  auto open = [&](const GumboNode* node, int depth) {
    Element element;
    element.name = kivconvert::tagName(node);
    element.depth = depth;
    const GumboVector& attributes = node->v.element.attributes;
    for (unsigned i = 0; i < attributes.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(attributes.data[i]);
      element.attributes[a->name] = a->value;
    }
    found.push_back(std::move(element));
    stack.push_back(Frame{node, 0, found.size() - 1});
  };
  open(tree.root(), 0);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const GumboVector& children = kivconvert::childrenOf(top.node);
    if (top.next >= children.length) {
      stack.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(children.data[top.next]);
    ++top.next;
    if (child->type == GUMBO_NODE_TEXT ||
        child->type == GUMBO_NODE_WHITESPACE ||
        child->type == GUMBO_NODE_CDATA) {
      for (const Frame& frame : stack) {
        found[frame.index].text += child->v.text.text;
      }
      continue;
    }
    if (child->type != GUMBO_NODE_ELEMENT) {
      continue;
    }
    open(child, static_cast<int>(stack.size()));
  }
  return found;
}

Element firstNamed(const std::vector<Element>& elements,
                   const std::string& name) {
  for (const Element& element : elements) {
    if (element.name == name) {
      return element;
    }
  }
  ADD_FAILURE() << "no <" << name << ">";
  return Element();
}

}  // namespace converttest
