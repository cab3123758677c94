// Writing a content back: stored operators as they were, inserted and changed elements with
// the state operators they need (see the rule in ContentModel.h).
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>

#include <cctype>
#include <map>
#include <string_view>
#include <vector>

#include "platform/limits.h"
#include "standalone/common/Boundary.h"
#include "standalone/content/ContentModel.h"

namespace qzk
{

using qzhost::HostError;

namespace
{

const char* kBlendNames[] = {"Normal",    "Multiply",   "Screen",     "Overlay",
                             "Darken",    "Lighten",    "ColorDodge", "ColorBurn",
                             "HardLight", "SoftLight",  "Difference", "Exclusion",
                             "Hue",       "Saturation", "Color",      "Luminosity"};
const char* kIntentNames[] = {"Perceptual", "RelativeColorimetric", "Saturation",
                              "AbsoluteColorimetric"};

bool SameHandle(const QPDFObjectHandle& x, const QPDFObjectHandle& y)
{
    QPDFObjectHandle p = x, q = y;
    if (Null(p) || Null(q)) return Null(p) == Null(q);
    if (p.isIndirect() && q.isIndirect()) return p.getObjGen() == q.getObjGen();
    return p.isSameObjectAs(q);
}

// True when h holds an indirect object, or nests deeper than direct objects may (such an
// object is not written inline).
bool HasIndirect(QPDFObjectHandle h, int depth = 0)
{
    if (depth > qz::limits::kMaxDirectObjectNesting) return true;
    if (h.isIndirect()) return true;
    if (h.isArray()) {
        for (int i = 0; i < h.getArrayNItems(); ++i)
            if (HasIndirect(h.getArrayItem(i), depth + 1)) return true;
    } else if (h.isDictionary()) {
        for (const auto& k : h.getKeys())
            if (HasIndirect(h.getKey(k), depth + 1)) return true;
    }
    return false;
}

} // namespace

class Writer
{
public:
    Writer(ContentObject& c) : c_(c) {}

    std::string Run()
    {
        if (c_.opaque_) return c_.data_;
        out_.reserve(c_.data_.size() + 64);
        ctx_ = GState();
        tp_ = TextPos();
        // Edited clips that stand among the state operators ("W n") are written anew where
        // their painting operator stood.
        for (auto& k : c_.pathClips_)
            if (k->changed && k->hasClipOps && !k->clipPainted && k->clipLast < c_.ops_.size())
                clipAt_.emplace(k->clipLast, k.get());
        FindDeadColourOps();
        std::uint32_t next = 0;
        for (; next < c_.leadOps_ && next < c_.ops_.size(); ++next)
            Raw(next);
        for (auto& h : c_.head_)
            Generated(*h, tp_);
        for (auto& xp : c_.originals_) {
            ElementObject& x = *xp;
            const ColourSwap swap =
                StateOps(x, std::max(next, x.prefixFirst), x.opFirst, /*onlyState=*/false);
            next = x.opLast + 1;
            // The state in force in front of its operators, as stored, except a colour its
            // stored operators were rewritten to.
            ctx_ = x.StoredGs();
            if (swap.fill) ctx_.fill = x.gs.fill;
            if (swap.stroke) ctx_.stroke = x.gs.stroke;
            TextPos storedText = x.changed ? x.origText : x.text;
            const TextElement* text = x.AsText();
            tp_ = text ? text->textBefore : storedText;
            if (text && text->showOp == "\"")
                ctx_.text.wordSpacing = text->quoteTw, ctx_.text.charSpacing = text->quoteTc;
            for (auto& b : x.insBefore)
                Generated(*b, tp_);
            Body(x);
            // ... and after them.
            if (text) {
                tp_ = text->textAfter;
                if (text->showOp == "\"")
                    ctx_.text.wordSpacing = x.StoredGs().text.wordSpacing,
                    ctx_.text.charSpacing = x.StoredGs().text.charSpacing;
            }
            if (ClipElement* clip = ClipAfter(x)) ctx_.clip = ComPtr<ClipElement>(clip);
            for (auto& a : x.insAfter)
                Generated(*a, tp_);
        }
        for (auto& e : c_.end_)
            Generated(*e, tp_);
        for (std::uint32_t i = std::max(next, c_.tailFirst_); i < c_.ops_.size(); ++i)
            Raw(i);
        return std::move(out_);
    }

private:
    void Sep()
    {
        if (!out_.empty() && out_.back() != '\n') out_.push_back('\n');
    }
    void Raw(std::uint32_t i)
    {
        if (!dead_.empty() && dead_[i]) return;
        const auto& op = c_.ops_[i];
        if (!clipAt_.empty() &&
            (op.kind == ContentObject::kPathBuild || op.kind == ContentObject::kClipOp ||
             op.kind == ContentObject::kPaint)) {
            // The operators of an edited clip: its path goes, the clip is written anew where its
            // painting operator stood.
            auto it = clipAt_.lower_bound(i);
            if (it != clipAt_.end() && it->second->clipFirst <= i) {
                if (i == it->first) Emit(ClipText(*it->second));
                return;
            }
        }
        Sep();
        out_.append(c_.data_, op.begin, op.end - op.begin);
    }
    void Emit(const std::string& s)
    {
        Sep();
        out_ += s;
    }
    static std::string N(double v) { return FormatNumber(v); }
    static std::string MatrixText(const Matrix& m)
    {
        return FormatNumber(m.a, 9) + " " + FormatNumber(m.b, 9) + " " + FormatNumber(m.c, 9) +
               " " + FormatNumber(m.d, 9) + " " + FormatNumber(m.e, 6) + " " + FormatNumber(m.f, 6);
    }

    // A marked-content begin or end whose partner was removed (they are written together).
    static bool MarkSkipped(ElementObject& x)
    {
        if (const MarkBeginElement* b = x.AsMarkBegin()) return b->end && b->end->removed;
        if (const MarkEndElement* e = x.AsMarkEnd()) return e->begin && e->begin->removed;
        return false;
    }
    // The clip a stored path sets as it paints ("W f"), if any.
    static ClipElement* ClipAfter(ElementObject& x)
    {
        const PathElement* p = x.AsPath();
        return p ? p->clipAfter.get() : nullptr;
    }

    void Body(ElementObject& x)
    {
        if (x.removed) {
            Residual(x);
            return;
        }
        if (MarkSkipped(x)) return;
        ClipElement* clip = ClipAfter(x);
        if (!x.changed || Incomplete(x)) {
            // (A stored element that cannot be written anew, a text shown without a font say,
            // stays as it is stored.)
            bool newClip = clip && clip->changed;
            for (std::uint32_t i = x.opFirst; i <= x.opLast; ++i)
                if (!newClip || c_.ops_[i].kind != ContentObject::kClipOp) Raw(i);
            // A path that clips as it paints, whose clip was edited: the path paints as stored
            // and the clip it sets follows it.
            if (newClip) Emit(ClipText(*clip));
            return;
        }
        const TextElement* text = x.AsText();
        TextPos restore = text ? text->textAfter : tp_;
        GeneratedAt(x, tp_, restore, clip);
        // State operators that stood among its own operators keep their effect.
        StateOps(x, x.opFirst, x.opLast + 1, /*onlyState=*/true);
    }

    // Whether a colour operator of to's space is written without its space after from.
    static bool SameSpace(const ColorValue& from, const ColorValue& to)
    {
        return from.space == to.space ||
               (from.space && to.space && from.space->type == to.space->type &&
                from.space->contentName == to.space->contentName);
    }

    // Whether x (or what was inserted after it) may paint with the fill (stroke) colour in
    // force: anything of unknown use counts as using both.
    static bool UsesColour(ElementObject& x, bool fill)
    {
        if (!x.insAfter.empty()) return true;
        if (x.removed) return false;
        if (x.changed && !MarkSkipped(x) && !Incomplete(x)) {
            // Written anew in a colour space other than stored, it sets the space and the colour
            // itself (in the same space it writes the components alone, see ColorOps).
            const ColorValue& now = fill ? x.gs.fill : x.gs.stroke;
            if (now.space && !SameSpace(now, fill ? x.StoredGs().fill : x.StoredGs().stroke))
                return false;
        }
        switch (x.Type()) {
        case kPath: {
            const std::string& op = x.AsPath()->paintOp;
            return fill ? op.find_first_of("fFbB") != std::string::npos
                        : op.find_first_of("sSbB") != std::string::npos;
        }
        case kText: {
            // Glyphs of a Type 3 font are drawn by their own content, which may paint with
            // either colour whatever the rendering mode.
            QPDFObjectHandle font = x.gs.text.font;
            if (!Null(font) && font.isDictionary() && font.getKey("/Subtype").isName() &&
                font.getKey("/Subtype").getName() == "/Type3")
                return true;
            auto uses = [fill](int mode) {
                return fill ? mode == 0 || mode == 2 || mode == 4 || mode == 6
                            : mode == 1 || mode == 2 || mode == 5 || mode == 6;
            };
            return uses(x.StoredGs().text.renderMode) || uses(x.gs.text.renderMode);
        }
        case kImage:
        case kInlineImage:
            return fill; // a stencil mask paints with the fill colour
        case kShading:
        case kClip:
        case kMarkBegin:
        case kMarkEnd:
            return false;
        default:
            return true;
        }
    }

    // Marks the stored colour operators whose colour (or colour space) nothing paints with:
    // another operator of the same q level replaces it, or the Q of its level restores the one
    // before it, before any element that may use it.  They have no effect on what is painted,
    // and leaving them out keeps a colour the conversion replaced in every element from staying
    // in the content through them.  Only a content in which some element's colour was replaced
    // loses them (any other is written back operator for operator), and a content the parser
    // could not read whole keeps them all.
    void FindDeadColourOps()
    {
        dead_.clear();
        if (c_.damaged_ || c_.ops_.empty()) return;
        bool replaced = false;
        for (const auto& x : c_.originals_)
            if (x->changed &&
                ((x->gs.fill.space && !SameColor(x->StoredGs().fill, x->gs.fill)) ||
                 (x->gs.stroke.space && !SameColor(x->StoredGs().stroke, x->gs.stroke)))) {
                replaced = true;
                break;
            }
        if (!replaced) return;
        struct Frame {
            std::int64_t colour[2] = {-1, -1}; // fill, stroke: the operator that set it
            std::int64_t space[2] = {-1, -1};  // ... and the one that set its colour space
        };
        std::vector<Frame> frames(1);
        std::vector<bool> colourOp(c_.ops_.size(), false), live(c_.ops_.size(), false);
        auto use = [&](int which) {
            for (auto it = frames.rbegin(); it != frames.rend(); ++it)
                if (it->colour[which] >= 0) {
                    live[std::size_t(it->colour[which])] = true;
                    break;
                }
            for (auto it = frames.rbegin(); it != frames.rend(); ++it)
                if (it->space[which] >= 0) {
                    live[std::size_t(it->space[which])] = true;
                    break;
                }
        };
        auto useElement = [&](ElementObject& x) {
            if (UsesColour(x, true)) use(0);
            if (UsesColour(x, false)) use(1);
        };
        std::size_t e = 0, before = 0;
        const auto& originals = c_.originals_;
        for (std::uint32_t i = 0; i < c_.ops_.size(); ++i) {
            // What is inserted before an element is written in front of its own operators.
            for (; before < originals.size() && originals[before]->opFirst <= i; ++before)
                if (!originals[before]->insBefore.empty()) use(0), use(1);
            if (c_.ops_[i].kind == ContentObject::kState) {
                const std::string_view n = OperatorName(i);
                if (n == "q") {
                    if (frames.size() < qz::limits::kMaxGraphicsStateDepth + 2)
                        frames.emplace_back();
                    else
                        return; // deeper than anything is written back: keep every operator
                } else if (n == "Q") {
                    if (frames.size() > 1) frames.pop_back();
                } else if (const int which = ColourOperator(i)) {
                    colourOp[i] = true;
                    Frame& f = frames.back();
                    f.colour[which - 1] = i;
                    if (n != "sc" && n != "scn" && n != "SC" && n != "SCN") f.space[which - 1] = i;
                }
            }
            for (; e < originals.size() && originals[e]->opLast <= i; ++e)
                useElement(*originals[e]);
        }
        for (; before < originals.size(); ++before)
            if (!originals[before]->insBefore.empty()) use(0), use(1);
        for (; e < originals.size(); ++e)
            useElement(*originals[e]);
        if (!c_.end_.empty()) use(0), use(1);
        dead_.assign(c_.ops_.size(), false);
        for (std::size_t i = 0; i < colourOp.size(); ++i)
            dead_[i] = colourOp[i] && !live[i];
    }

    // The operator name of stored operator i (its last token).
    std::string_view OperatorName(std::uint32_t i) const
    {
        const auto& op = c_.ops_[i];
        std::string_view text(c_.data_.data() + op.begin, op.end - op.begin);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.remove_suffix(1);
        std::size_t at = text.find_last_of(" \t\r\n\f/[]()<>");
        return at == std::string_view::npos ? text : text.substr(at + 1);
    }
    // 1: sets the fill colour or space, 2: the stroke colour or space, 0: neither.
    int ColourOperator(std::uint32_t i) const
    {
        if (c_.ops_[i].kind != ContentObject::kState) return 0;
        const std::string_view n = OperatorName(i);
        if (n == "g" || n == "rg" || n == "k" || n == "cs" || n == "sc" || n == "scn") return 1;
        if (n == "G" || n == "RG" || n == "K" || n == "CS" || n == "SC" || n == "SCN") return 2;
        return 0;
    }

    struct ColourSwap {
        bool fill = false, stroke = false;
    };
    // Writes the stored operators [from, to) (with onlyState only the state operators).  When x
    // is written anew with another fill (stroke) colour than stored, the fill (stroke) colour
    // operators among them that set the colour x paints with are written as x's colour
    // instead, so that no operator of a colour the conversion replaced stays in the content;
    // the elements after x that take the colour from the same operators take it converted too.
    // Those operators are the ones of the q level that set the colour last: an operator inside
    // a q ... Q that closes before x sets nothing x paints with and stays, and so does one of an
    // outer level, which a later Q may restore.
    ColourSwap StateOps(ElementObject& x, std::uint32_t from, std::uint32_t to, bool onlyState)
    {
        ColourSwap swap;
        // A removed element's colour operators are rewritten too: the elements after it that
        // take their colour from them must not paint with the colour the conversion replaced.
        const bool anew = x.changed && !MarkSkipped(x) && !Incomplete(x);
        // For each operator of the range, the q level it stands at as seen from x (0: x's own,
        // 1: the level around the last q still open at x, ...), or -1 inside a closed q ... Q.
        std::vector<int> level;
        std::uint32_t lastFill = to, lastStroke = to;
        if (anew && from < to) {
            level.assign(to - from, -1);
            int closed = 0, open = 0;
            for (std::uint32_t i = to; i-- > from;) {
                const bool state = c_.ops_[i].kind == ContentObject::kState;
                const std::string_view n = state ? OperatorName(i) : std::string_view();
                if (n == "Q") {
                    ++closed;
                } else if (n == "q") {
                    if (closed > 0)
                        --closed;
                    else
                        ++open;
                } else if (closed == 0) {
                    level[i - from] = open;
                    const int colour = ColourOperator(i);
                    if (colour == 1 && lastFill == to) lastFill = i;
                    if (colour == 2 && lastStroke == to) lastStroke = i;
                }
            }
            swap.fill = lastFill < to && !SameColor(x.StoredGs().fill, x.gs.fill) &&
                        x.gs.fill.space != nullptr;
            swap.stroke = lastStroke < to && !SameColor(x.StoredGs().stroke, x.gs.stroke) &&
                          x.gs.stroke.space != nullptr;
        }
        auto sameLevel = [&](std::uint32_t i, std::uint32_t last) {
            return level[i - from] >= 0 && level[i - from] == level[last - from];
        };
        for (std::uint32_t i = from; i < to; ++i) {
            if (onlyState && c_.ops_[i].kind != ContentObject::kState) continue;
            const int colour = swap.fill || swap.stroke ? ColourOperator(i) : 0;
            if (colour == 1 && swap.fill && sameLevel(i, lastFill)) {
                if (i == lastFill) Emit(ColorOps(ColorValue(), x.gs.fill, false));
                continue;
            }
            if (colour == 2 && swap.stroke && sameLevel(i, lastStroke)) {
                if (i == lastStroke) Emit(ColorOps(ColorValue(), x.gs.stroke, true));
                continue;
            }
            Raw(i);
        }
        return swap;
    }

    // What a removed element leaves behind: its clipping, its state operators and its effect
    // on the text position.
    void Residual(ElementObject& x)
    {
        ClipElement* clip = ClipAfter(x);
        bool newClip = clip && clip->changed;
        const PathElement* path = x.AsPath();
        bool clips = path && path->clipRule;
        if (clips && !newClip) {
            for (std::uint32_t i = x.opFirst; i <= x.opLast; ++i) {
                auto k = c_.ops_[i].kind;
                if (k == ContentObject::kState || k == ContentObject::kPathBuild ||
                    k == ContentObject::kClipOp)
                    Raw(i);
            }
        } else {
            StateOps(x, x.opFirst, x.opLast + 1, /*onlyState=*/true);
        }
        if (newClip)
            Emit(ClipText(*clip));
        else if (clips)
            Emit("n");
        const TextElement* text = x.AsText();
        if (text && x.StoredGs().text.renderMode >= 4) {
            // Text that clips: its glyphs still clip what follows, so it stays as clip-only text
            // (render mode 7), which also moves the text position as before.
            int mode = x.StoredGs().text.renderMode;
            if (mode != 7) Emit("7 Tr");
            Raw(x.opLast);
            if (mode != 7) Emit(std::to_string(mode) + " Tr");
            return;
        }
        if (text) {
            if (text->showOp == "'") Emit("T*");
            if (text->showOp == "\"")
                Emit(N(x.StoredGs().text.wordSpacing) + " Tw " + N(x.StoredGs().text.charSpacing) +
                     " Tc T*");
            const TextPos& at = x.changed ? x.origText : x.text;
            Advance(at, text->textAfter, x.StoredGs());
        }
    }

    // Moves the text position from `from` to `to` (same line matrix) with a TJ of one number.
    void Advance(const TextPos& from, const TextPos& to, const GState& gs)
    {
        Matrix inv;
        if (!Invert(from.tm, inv)) return;
        Matrix d = Mul(to.tm, inv);
        double tx = d.e;
        double scale = gs.text.size * gs.text.scale / 100.0;
        if (std::fabs(tx) < 1e-9 || scale == 0 || Null(gs.text.font)) return;
        Emit("[" + FormatNumber(-tx * 1000.0 / scale, 4) + "] TJ");
    }

    void Generated(ElementObject& e, const TextPos& at) { GeneratedAt(e, at, at); }

    // The operators that set clip k where its stored operators stood, where the matrix in force
    // is the one it was set with: its path, under its own matrix when that was edited (a cm to
    // it before the path and one back after the clip, so the matrix in force stays as stored).
    std::string ClipText(const ClipElement& k)
    {
        const Matrix& stored = k.StoredGs().ctm;
        const char* rule = k.clipRule == 2 ? "W* n" : "W n";
        // A clip to an empty path clips everything away.
        auto path = [&](const Matrix* map) {
            return k.pathOps.empty() ? std::string("0 0 0 0 re\n")
                                     : PathText(k.pathOps, k.pathCoords, map);
        };
        if (Near(k.gs.ctm, stored)) return path(nullptr) + rule;
        Matrix inv, rel, back;
        if (!Invert(stored, inv)) return path(nullptr) + rule;
        rel = Mul(k.gs.ctm, inv);
        // A singular matrix clips to a line or a point: its path mapped into the matrix in force.
        if (!Invert(rel, back)) return path(&rel) + rule;
        return MatrixText(rel) + " cm\n" + path(nullptr) + rule + "\n" + MatrixText(back) + " cm";
    }

    static bool Incomplete(ElementObject& e)
    {
        if (const ResourceElement* r = e.AsResource()) return Null(r->object);
        if (const InlineImageElement* i = e.AsInlineImage()) return i->inlineData.empty();
        if (e.AsText()) return Null(e.gs.text.font);
        if (const PathElement* p = e.AsPath()) return p->pathOps.empty();
        return false;
    }

    // Writes e with the state it needs given the state in force (ctx_, at); afterwards the state
    // in force is what it was, and the text position is `restore`.
    void GeneratedAt(ElementObject& e, const TextPos& at, const TextPos& restore,
                     ClipElement* clipAfter = nullptr)
    {
        if (MarkSkipped(e)) return;
        if (MarkBeginElement* b = e.AsMarkBegin()) {
            Emit(MarkOp(*b));
            return;
        }
        if (e.AsMarkEnd()) {
            Emit("EMC");
            return;
        }
        // An inserted element that was never given what it draws draws nothing: writing it
        // would name a resource that is not there.
        if (Incomplete(e)) return;
        bool inText = at.inText;
        if (TextElement* text = e.AsText()) {
            if (inText) {
                std::string diff = Diff(ctx_, e.gs, false);
                if (!diff.empty()) Emit(diff);
                Emit(MatrixText(TextMatrixIn(e, ctx_)) + " Tm");
                Emit(ShowText(*text));
                // Back to the state in force around it, except a colour its stored operators
                // set that was replaced in it: the elements after it that take that colour from
                // the same operators take it replaced too, as where those operators are rewritten
                // (StateOps), and the replaced colour is not written again.
                GState after = ctx_;
                if (e.gs.fill.space && SameColor(ctx_.fill, e.StoredGs().fill) &&
                    !SameColor(e.gs.fill, e.StoredGs().fill))
                    after.fill = e.gs.fill;
                if (e.gs.stroke.space && SameColor(ctx_.stroke, e.StoredGs().stroke) &&
                    !SameColor(e.gs.stroke, e.StoredGs().stroke))
                    after.stroke = e.gs.stroke;
                std::string back = Diff(e.gs, after, false);
                if (!back.empty()) Emit(back);
                Emit(MatrixText(restore.tlm) + " Tm");
                TextPos lm = restore;
                lm.tm = restore.tlm;
                Advance(lm, restore, ctx_);
            } else {
                Emit("q");
                std::string diff = Diff(ctx_, e.gs, true);
                if (!diff.empty()) Emit(diff);
                Emit("BT");
                Emit(MatrixText(e.text.tm) + " Tm");
                Emit(ShowText(*text));
                Emit("ET");
                Emit("Q");
            }
            return;
        }
        if (inText) Emit("ET");
        Emit("q");
        std::string diff = Diff(ctx_, e.gs, true);
        if (!diff.empty()) Emit(diff);
        Emit(Ops(e));
        Emit("Q");
        // The clip a stored path set as it painted outlasts the q ... Q it was written in.
        if (clipAfter) Emit(ClipText(*clipAfter));
        if (inText) {
            Emit("BT");
            Emit(MatrixText(restore.tlm) + " Tm");
            TextPos lm = restore;
            lm.tm = restore.tlm;
            Advance(lm, restore, ctx_);
        }
    }

    // Text matrix that gives e's rendering matrix under the matrix in force (inside a text
    // object, where cm is not allowed).
    Matrix TextMatrixIn(const ElementObject& e, const GState& in)
    {
        if (Near(e.gs.ctm, in.ctm)) return e.text.tm;
        Matrix inv;
        if (!Invert(in.ctm, inv)) return e.text.tm;
        return Mul(Mul(e.text.tm, e.gs.ctm), inv);
    }

    static std::string ShowText(const TextElement& e)
    {
        QPDFObjectHandle t = e.Text();
        if (t.isArray()) return t.unparse() + " TJ";
        if (t.isString()) return t.unparse() + " Tj";
        return "() Tj";
    }

    std::string MarkOp(MarkBeginElement& e)
    {
        std::string tag = "/" + QPDFObjectHandle::newName("/" + e.tag).unparse().substr(1);
        if (!e.hasProperties && Null(e.properties)) return tag + " BMC";
        if (Null(e.properties)) return tag + " <<>> BDC";
        if (!e.propertiesName.empty()) {
            QPDFObjectHandle r = c_.Resources().getKey("/Properties");
            if (r.isDictionary() && SameHandle(r.getKey("/" + e.propertiesName), e.properties))
                return tag + " /" + e.propertiesName + " BDC";
        }
        if (!HasIndirect(e.properties) && e.properties.isDictionary())
            return tag + " " + e.properties.unparse() + " BDC";
        return tag + " /" + NameFor("/Properties", e.properties, "QzMC") + " BDC";
    }

    std::string PathText(const std::vector<std::uint32_t>& ops, const std::vector<double>& co,
                         const Matrix* map)
    {
        std::string s;
        std::size_t k = 0;
        auto pt = [&](double x, double y) {
            double ox = x, oy = y;
            if (map) Apply(*map, x, y, ox, oy);
            return N(ox) + " " + N(oy);
        };
        for (std::uint32_t op : ops) {
            switch (op) {
            case kMoveTo:
                if (k + 2 > co.size()) return s;
                s += pt(co[k], co[k + 1]) + " m\n", k += 2;
                break;
            case kLineTo:
                if (k + 2 > co.size()) return s;
                s += pt(co[k], co[k + 1]) + " l\n", k += 2;
                break;
            case kCurveTo:
                if (k + 6 > co.size()) return s;
                s += pt(co[k], co[k + 1]) + " " + pt(co[k + 2], co[k + 3]) + " " +
                     pt(co[k + 4], co[k + 5]) + " c\n";
                k += 6;
                break;
            case kClose:
                s += "h\n";
                break;
            case kRect:
                if (k + 4 > co.size()) return s;
                if (!map)
                    s += N(co[k]) + " " + N(co[k + 1]) + " " + N(co[k + 2]) + " " + N(co[k + 3]) +
                         " re\n";
                else {
                    double x = co[k], y = co[k + 1], w = co[k + 2], h = co[k + 3];
                    s += pt(x, y) + " m\n" + pt(x + w, y) + " l\n" + pt(x + w, y + h) + " l\n" +
                         pt(x, y + h) + " l\nh\n";
                }
                k += 4;
                break;
            default:
                break;
            }
        }
        return s;
    }

    std::string Ops(ElementObject& x)
    {
        if (const PathElement* p = x.AsPath()) {
            const PathElement& e = *p;
            std::string s = PathText(e.pathOps, e.pathCoords, nullptr);
            // (A stored path that clips gets its clip after the Q that ends it, see GeneratedAt.)
            if (e.clipRule == 1 && !e.clipAfter) s += "W ";
            if (e.clipRule == 2 && !e.clipAfter) s += "W* ";
            return s + (e.paintOp.empty() ? std::string("n") : e.paintOp);
        }
        if (ResourceElement* r = x.AsResource()) {
            if (x.Type() == kShading) return "/" + XName(*r, "/Shading", "QzSh") + " sh";
            return "/" + XName(*r, "/XObject", x.Type() == kImage ? "QzIm" : "QzFm") + " Do";
        }
        if (const InlineImageElement* i = x.AsInlineImage()) {
            const InlineImageElement& e = *i;
            std::string s = "BI\n";
            QPDFObjectHandle d = e.inlineDict;
            for (const auto& k : d.getKeys()) {
                if (k == "/Length" || k == "/L") continue;
                s += QPDFObjectHandle::newName(k).unparse() + " " + d.getKey(k).unparse() + "\n";
            }
            s += "ID ";
            s += e.inlineData;
            s += "\nEI";
            return s;
        }
        return std::string();
    }

    std::string XName(ResourceElement& e, const char* category, const char* prefix)
    {
        if (!e.resName.empty()) {
            QPDFObjectHandle r = c_.Resources().getKey(category);
            if (r.isDictionary() && SameHandle(r.getKey("/" + e.resName), e.object))
                return e.resName;
        }
        if (Null(e.object)) return e.resName;
        return NameFor(category, e.object, prefix);
    }

    std::string SpaceName(const CsPtr& cs)
    {
        if (!cs) return "DeviceGray";
        if (cs->type <= kCsDeviceGray || (cs->type == kCsPattern && !cs->base)) {
            if (cs->contentName.empty() || cs->contentName == "DeviceRGB" ||
                cs->contentName == "DeviceCMYK" || cs->contentName == "DeviceGray" ||
                cs->contentName == "Pattern")
                return cs->type == kCsPattern      ? "Pattern"
                       : cs->type == kCsDeviceRGB  ? "DeviceRGB"
                       : cs->type == kCsDeviceCMYK ? "DeviceCMYK"
                                                   : "DeviceGray";
        }
        if (!cs->contentName.empty()) {
            QPDFObjectHandle r = c_.Resources().getKey("/ColorSpace");
            if (r.isDictionary() && r.hasKey("/" + cs->contentName)) return cs->contentName;
        }
        return NameFor("/ColorSpace", cs->object, "QzCS");
    }

    std::string ColorOps(const ColorValue& from, const ColorValue& to, bool stroke)
    {
        if (SameColor(from, to)) return std::string();
        std::string s;
        if (!SameSpace(from, to)) s += "/" + SpaceName(to.space) + (stroke ? " CS " : " cs ");
        for (double v : to.components)
            s += N(v) + " ";
        if (!Null(to.pattern)) {
            std::string name = to.patternName;
            QPDFObjectHandle r = c_.Resources().getKey("/Pattern");
            if (name.empty() || !r.isDictionary() || !SameHandle(r.getKey("/" + name), to.pattern))
                name = NameFor("/Pattern", to.pattern, "QzP");
            s += "/" + name + " ";
        }
        return s + (stroke ? "SCN" : "scn");
    }

    std::string ExtGState(const ExtParams& from, const ExtParams& to)
    {
        if (from == to) return std::string();
        QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
        d.replaceKey("/Type", QPDFObjectHandle::newName("/ExtGState"));
        if (from.blendMode != to.blendMode)
            d.replaceKey("/BM",
                         QPDFObjectHandle::newName(std::string("/") +
                                                   kBlendNames[std::clamp(to.blendMode, 0, 15)]));
        if (from.strokeAlpha != to.strokeAlpha)
            d.replaceKey("/CA", QPDFObjectHandle::newReal(to.strokeAlpha, 4));
        if (from.fillAlpha != to.fillAlpha)
            d.replaceKey("/ca", QPDFObjectHandle::newReal(to.fillAlpha, 4));
        if (!SameHandle(from.softMask, to.softMask))
            d.replaceKey("/SMask",
                         Null(to.softMask) ? QPDFObjectHandle::newName("/None") : to.softMask);
        if (!SameHandle(from.transfer, to.transfer))
            d.replaceKey("/TR2",
                         Null(to.transfer) ? QPDFObjectHandle::newName("/Default") : to.transfer);
        if (from.overprintMode != to.overprintMode)
            d.replaceKey("/OPM", QPDFObjectHandle::newInteger(to.overprintMode));
        if (from.strokeOverprint != to.strokeOverprint)
            d.replaceKey("/OP", QPDFObjectHandle::newBool(to.strokeOverprint));
        if (from.fillOverprint != to.fillOverprint)
            d.replaceKey("/op", QPDFObjectHandle::newBool(to.fillOverprint));
        if (from.alphaIsShape != to.alphaIsShape)
            d.replaceKey("/AIS", QPDFObjectHandle::newBool(to.alphaIsShape));
        std::string key = d.unparse();
        auto it = gsNames_.find(key);
        if (it == gsNames_.end()) {
            QPDFObjectHandle ind = c_.Doc()->Pdf().makeIndirectObject(d);
            it = gsNames_.emplace(key, NameFor("/ExtGState", ind, "QzGS")).first;
        }
        return "/" + it->second + " gs";
    }

    // State operators that take the state `from` to `to` (clipping only when cm is allowed,
    // that is outside text objects; a clip can only be narrowed, never widened).
    std::string Diff(const GState& from, const GState& to, bool outsideText)
    {
        std::string s;
        auto add = [&](const std::string& t) {
            if (t.empty()) return;
            if (!s.empty()) s += "\n";
            s += t;
        };
        if (outsideText && from.clip.get() != to.clip.get()) {
            std::vector<ClipElement*> extra;
            bool found = false;
            for (ClipElement* c = to.clip.get(); c; c = c->nextClip.get()) {
                if (c == from.clip.get()) {
                    found = true;
                    break;
                }
                extra.push_back(c);
            }
            if (!from.clip) found = true;
            if (found) {
                Matrix inv;
                bool ok = Invert(from.ctm, inv);
                for (auto it = extra.rbegin(); ok && it != extra.rend(); ++it) {
                    ClipElement* c = *it;
                    if (!c->members.empty()) continue; // text clips are not re-made
                    Matrix map = Mul(c->gs.ctm, inv), back;
                    if (c->changed && Invert(map, back)) {
                        // An edited clip keeps the coordinates it was given, under its matrix.
                        add(MatrixText(map) + " cm\n" +
                            (c->pathOps.empty() ? std::string("0 0 0 0 re\n")
                                                : PathText(c->pathOps, c->pathCoords, nullptr)) +
                            (c->clipRule == 2 ? "W* n\n" : "W n\n") + MatrixText(back) + " cm");
                        continue;
                    }
                    add(PathText(c->pathOps, c->pathCoords, &map) +
                        (c->clipRule == 2 ? "W* n" : "W n"));
                }
            }
        }
        if (outsideText && !Near(from.ctm, to.ctm)) {
            Matrix inv;
            if (Invert(from.ctm, inv)) add(MatrixText(Mul(to.ctm, inv)) + " cm");
        }
        if (from.lineWidth != to.lineWidth) add(N(to.lineWidth) + " w");
        if (from.lineCap != to.lineCap) add(std::to_string(to.lineCap) + " J");
        if (from.lineJoin != to.lineJoin) add(std::to_string(to.lineJoin) + " j");
        if (from.miterLimit != to.miterLimit) add(N(to.miterLimit) + " M");
        if (from.dash != to.dash || from.dashPhase != to.dashPhase) {
            std::string d = "[";
            for (std::size_t i = 0; i < to.dash.size(); ++i)
                d += (i ? " " : "") + N(to.dash[i]);
            add(d + "] " + N(to.dashPhase) + " d");
        }
        if (from.intent != to.intent)
            add(std::string("/") + kIntentNames[std::clamp(to.intent, 0, 3)] + " ri");
        if (from.flatness != to.flatness) add(N(to.flatness) + " i");
        add(ExtGState(from.ext, to.ext));
        add(ColorOps(from.fill, to.fill, false));
        add(ColorOps(from.stroke, to.stroke, true));
        const TextParams &a = from.text, &b = to.text;
        if (!Null(b.font) &&
            (!SameHandle(a.font, b.font) || a.size != b.size || a.fontName != b.fontName)) {
            std::string name = b.fontName;
            QPDFObjectHandle r = c_.Resources().getKey("/Font");
            if (name.empty() || !r.isDictionary() || !SameHandle(r.getKey("/" + name), b.font))
                name = NameFor("/Font", b.font, "QzF");
            add("/" + name + " " + N(b.size) + " Tf");
        }
        if (a.charSpacing != b.charSpacing) add(N(b.charSpacing) + " Tc");
        if (a.wordSpacing != b.wordSpacing) add(N(b.wordSpacing) + " Tw");
        if (a.scale != b.scale) add(N(b.scale) + " Tz");
        if (a.leading != b.leading) add(N(b.leading) + " TL");
        if (a.renderMode != b.renderMode) add(std::to_string(b.renderMode) + " Tr");
        if (a.rise != b.rise) add(N(b.rise) + " Ts");
        return s;
    }

    ContentObject& c_;
    std::string out_;
    // Edited "W n" clips by the index of their painting operator.
    std::map<std::uint32_t, ClipElement*> clipAt_;
    std::vector<bool> dead_; // stored colour operators left out, see FindDeadColourOps
    GState ctx_;
    TextPos tp_;
    std::map<std::string, std::string> gsNames_;
    ContentObject::ResourceNames names_;

    std::string NameFor(const char* category, QPDFObjectHandle object, const char* prefix)
    {
        return c_.NameFor(category, object, prefix, names_);
    }
};

std::string ContentObject::Serialize()
{
    return Writer(*this).Run();
}

namespace
{
std::string Flate(const std::string& data)
{
    Pl_Buffer buf("content");
    Pl_Flate flate("content flate", &buf, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    flate.finish();
    std::shared_ptr<Buffer> b = buf.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}
} // namespace

bool ContentObject::Edited() const
{
    if (damaged_ || !head_.empty() || !end_.empty() || !added_.empty() || resourcesMade_)
        return true;
    for (const auto& x : originals_)
        if (x->changed || x->removed || !x->insBefore.empty() || !x->insAfter.empty()) return true;
    for (const auto& k : pathClips_)
        if (k->changed) return true;
    return false;
}

void ContentObject::WriteInto(QPDFObjectHandle stream, bool flate)
{
    WriteBytes(stream, Serialize(), flate);
}

void ContentObject::WriteBytes(QPDFObjectHandle stream, const std::string& data, bool flate)
{
    if (!stream.isStream()) throw HostError(E_INVALIDARG, "not a stream");
    if (flate)
        stream.replaceStreamData(Flate(data), QPDFObjectHandle::newName("/FlateDecode"),
                                 QPDFObjectHandle::newNull());
    else
        stream.replaceStreamData(data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
}

QPDFObjectHandle ContentObject::Resources()
{
    if (!resources_.isDictionary()) {
        resources_ = QPDFObjectHandle::newDictionary();
        resourcesMade_ = true;
    }
    return resources_;
}

std::string ContentObject::NameFor(const char* category, QPDFObjectHandle object,
                                   const char* prefix)
{
    ResourceNames index;
    return NameFor(category, object, prefix, index);
}

std::string ContentObject::NameFor(const char* category, QPDFObjectHandle object,
                                   const char* prefix, ResourceNames& index)
{
    QPDFObjectHandle res = Resources();
    QPDFObjectHandle dict = res.getKey(category);
    if (!dict.isDictionary()) {
        dict = QPDFObjectHandle::newDictionary();
        res.replaceKey(category, dict);
        // (A category that is the resource dictionary itself has just changed.)
        std::erase_if(index.categories,
                      [&](const auto& c) { return c.second.dict.isSameObjectAs(res); });
    }
    if (Null(object)) {
        // No key holds a null (a null value is no entry), and giving one to a key leaves it
        // free: the first free name, read from the dictionary itself.
        for (int i = 1;; ++i) {
            std::string name = std::string(prefix) + std::to_string(i);
            if (!dict.hasKey("/" + name)) {
                dict.replaceKey("/" + name, object);
                added_.push_back({category, name, object});
                return name;
            }
        }
    }
    auto [at, made] = index.categories.try_emplace(category);
    ResourceNames::Category& names = at->second;
    if (made || !names.dict.isSameObjectAs(dict)) {
        names = ResourceNames::Category();
        names.dict = dict;
        for (const auto& k : dict.getKeys()) {
            QPDFObjectHandle v = dict.getKey(k);
            names.taken.insert(k);
            if (v.isIndirect())
                names.indirect.emplace(v.getObjGen(), k);
            else
                names.direct.emplace_back(k, v);
        }
    }
    // The first key in key order whose value is the object: an indirect object is found by its
    // number; a direct value is the object only when it is the same object.
    const std::string* found = nullptr;
    if (object.isIndirect())
        if (auto it = names.indirect.find(object.getObjGen()); it != names.indirect.end())
            found = &it->second;
    for (const auto& [k, v] : names.direct)
        if ((!found || k < *found) && SameHandle(v, object)) found = &k;
    if (found) return found->substr(1);
    // Names are only added while the index lives, so the first free number of a prefix only
    // grows.
    int& i = names.free.try_emplace(prefix, 1).first->second;
    for (;; ++i) {
        std::string key = "/" + std::string(prefix) + std::to_string(i);
        if (names.taken.count(key)) continue;
        dict.replaceKey(key, object);
        // Every category that shares the dictionary has the new name (the first key of no
        // value, as the object was found under none of them).
        for (auto& [c, other] : index.categories) {
            if (!other.dict.isSameObjectAs(dict)) continue;
            other.taken.insert(key);
            if (object.isIndirect())
                other.indirect.emplace(object.getObjGen(), key);
            else
                other.direct.emplace_back(key, object);
        }
        ++i;
        std::string name = key.substr(1);
        added_.push_back({category, name, object});
        return name;
    }
}

void ContentObject::AddResourcesTo(QPDFObjectHandle res) const
{
    if (!res.isDictionary()) throw HostError(E_INVALIDARG, "not a resource dictionary");
    for (const auto& a : added_) {
        QPDFObjectHandle dict = res.getKey(a.category);
        if (!dict.isDictionary()) {
            dict = QPDFObjectHandle::newDictionary();
            res.replaceKey(a.category, dict);
        }
        QPDFObjectHandle there = dict.getKey("/" + a.name);
        if (Null(there))
            dict.replaceKey("/" + a.name, a.object);
        else if (!SameHandle(there, a.object))
            throw HostError(E_FAIL, "resource name " + a.name + " is taken by another object");
    }
}

} // namespace qzk
