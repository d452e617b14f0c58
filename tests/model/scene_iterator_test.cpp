// The scene walk over small graphs written as text: pre-order, links replaced
// by their targets' subtrees, nextSibling, deep chains, and the ends of a walk
// that cannot go on (a stack that cannot grow, a dead link, a link cycle).
#include "model/scene_iterator.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/scene_node.h"

namespace {

// Builds a graph from "name(child child(...))", with "@name" for a link to
// the node called name (which may come later in the text) and "name." for a
// leaf (a face-set node).
class Graph {
public:
    explicit Graph(const std::string& text) {
        std::size_t pos = 0;
        root.reset(parse(text, pos));
        for (auto& [link, targetName] : pendingLinks) {
            SceneNode* target = nodes.at(targetName);
            target->referringLinks.add(&link->target);
            link->target = target;
        }
    }

    SceneNode* operator[](const std::string& name) const { return nodes.at(name); }

    std::unique_ptr<SceneNode> root;

private:
    SceneNode* parse(const std::string& s, std::size_t& pos) {
        const bool isLink = s[pos] == '@';
        if (isLink)
            ++pos;
        std::string name;
        while (pos < s.size() && std::isalnum(static_cast<unsigned char>(s[pos])))
            name += s[pos++];
        SceneNode* node;
        if (isLink) {
            LinkNode* link = new LinkNode(nullptr);
            pendingLinks.emplace_back(link, name);
            node = link;
            name = "@" + name;
        } else if (pos < s.size() && s[pos] == '.') {
            ++pos;
            node = new FaceSetNode(nullptr, nullptr, 0);
        } else {
            node = new GroupNode;
        }
        node->name = String(name.c_str());
        if (!isLink)
            nodes[name] = node;
        if (pos < s.size() && s[pos] == '(') {
            ++pos;
            while (s[pos] != ')') {
                if (s[pos] == ' ') {
                    ++pos;
                    continue;
                }
                SceneNode::addChild(node, parse(s, pos));
            }
            ++pos;
        }
        return node;
    }

    std::map<std::string, SceneNode*> nodes;
    std::vector<std::pair<LinkNode*, std::string>> pendingLinks;
};

std::string walk(SceneNode* start, const std::string& skip = "", bool* failed = nullptr,
                 std::uint32_t limit = 0xFFFFFFFFu) {
    SceneIterator it(start);
    EXPECT_TRUE(it.reserveStack(64));
    it.setStackLimit(limit);
    std::string out;
    for (SceneNode* n = it.current; n;) {
        out += out.empty() ? "" : " ";
        out += n->name.chars();
        n = n->name == skip.c_str() ? it.nextSibling() : it.next();
    }
    if (failed)
        *failed = it.failed;
    return out;
}

}  // namespace

TEST(SceneIterator, PreOrderWithLinksReplacedByTheirTargets) {
    struct Row {
        const char* graph;
        const char* start;
        const char* skip;
        const char* expect;
    } rows[] = {
        {"r()", "r", "", "r"},
        {"r(a(a1 a2) b(b1))", "r", "", "r a a1 a2 b b1"},
        // A link to a group: the group's subtree between the link's siblings.
        {"r(m(g(g1 g2)) i(x @g y))", "i", "", "i x g g1 g2 y"},
        // A link as the last child: after the target, on to the parent's next sibling.
        {"r(m(g(g1)) i(j(@g) k))", "i", "", "i j g g1 k"},
        // Two links to one group: its subtree twice.
        {"r(m(g(g1 g2)) i(@g @g))", "i", "", "i g g1 g2 g g1 g2"},
        // A link to a leaf and a link to an empty group.
        {"r(m(f. e) i(@f @e z))", "i", "", "i f e z"},
        // nextSibling skips a group's descendants, also a link target's.
        {"r(a(a1 a2) b(b1))", "r", "a", "r a b b1"},
        {"r(m(g(g1)) i(@g x))", "i", "g", "i g x"},
        // nextSibling on the start node ends the walk.
        {"r(a b)", "r", "r", "r"},
        // A link to a later node.
        {"r(i(@g x) m(g(g1)))", "i", "", "i g g1 x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.graph);
        Graph g(row.graph);
        EXPECT_EQ(walk(g[row.start], row.skip), row.expect);
    }
}

TEST(SceneIterator, LinkToALinkIsYieldedItselfAndNotFollowed) {
    Graph g("r(m(g(g1) h(@g)) i(x))");
    LinkNode* inner = static_cast<LinkNode*>(g["h"]->firstChild());
    LinkNode* outer = new LinkNode(inner);
    SceneNode::insertChildFirst(g["i"], outer);
    EXPECT_EQ(walk(g["i"]), "i @g x");
}

TEST(SceneIterator, ChainOneHundredDeep) {
    std::string text, expect;
    for (int i = 0; i < 100; ++i) {
        text += "n" + std::to_string(i) + "(";
        expect += (i ? " n" : "n") + std::to_string(i);
    }
    text += "leaf";
    expect += " leaf";
    for (int i = 0; i < 100; ++i)
        text += ")";
    text = "r(" + text + " tail)";
    expect = "r " + expect + " tail";
    Graph g(text);
    bool failed = true;
    EXPECT_EQ(walk(g["r"], "", &failed), expect);
    EXPECT_FALSE(failed);
}

TEST(SceneIterator, StackThatCannotGrowEndsTheWalkAndSaysSo) {
    // Two levels of room: entering the third level fails instead of skipping
    // the siblings after it.
    Graph g("r(a(b(c.) b2.) a2.)");
    bool failed = false;
    EXPECT_EQ(walk(g["r"], "", &failed, 2), "r a b");
    EXPECT_TRUE(failed);
    EXPECT_EQ(walk(g["r"], "", &failed, 3), "r a b c b2 a2");
    EXPECT_FALSE(failed);
    // Following a link needs an entry too.
    Graph linked("r(m(g) i(@g x))");
    EXPECT_EQ(walk(linked["i"], "", &failed, 1), "i");
    EXPECT_TRUE(failed);
}

TEST(SceneIterator, DeadLinksAndLinkCyclesAreSteppedOver) {
    Graph g("r(m(g(g1) h) i(@g @h x))");
    delete g["g"];
    EXPECT_EQ(walk(g["i"]), "i h x");
    delete g["h"];
    EXPECT_EQ(walk(g["i"]), "i x");

    // A link into the subtree being walked would walk it forever.
    Graph cycle("r(a(b(@a c)))");
    EXPECT_EQ(walk(cycle["r"]), "r a b c");
    Graph pair("r(x(@y) y(@x))");
    EXPECT_EQ(walk(pair["x"]), "x y");
}

TEST(SceneIterator, EndedWalkStaysEndedAndRestartReusesTheStack) {
    Graph g("r(a b)");
    SceneIterator it(g["r"]);
    ASSERT_TRUE(it.reserveStack(64));
    while (it.next()) {
    }
    EXPECT_EQ(it.current, nullptr);
    EXPECT_EQ(it.next(), nullptr);
    EXPECT_EQ(it.nextSibling(), nullptr);
    const std::uint32_t capacity = it.stack.capacity();
    it.restart(g["a"]);
    EXPECT_EQ(it.current, g["a"]);
    EXPECT_EQ(it.next(), nullptr);
    EXPECT_GE(it.stack.capacity(), capacity);
    // A leaf start has no children: the walk ends at once.
    Graph leaf("r(f.)");
    it.restart(leaf["f"]);
    EXPECT_EQ(it.next(), nullptr);
}
