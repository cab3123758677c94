/*
 * Scans decoded content streams for the fonts they select, show text in or have current while
 * drawing, then edits the font dictionaries by the collected result. Scanner turns one stream into
 * a ContentFontUse; Retirer walks from each page into forms, appearances, patterns and Type 3
 * glyphs and merges those results into one Scope per font dictionary. No dictionary changes before
 * Apply, because one shared by several pages can be judged only after the last page was visited.
 * Sets of visited keys and depth limits end cyclic or repeated references.
 */
#include "fonts/ReplacedFonts.h"

#include <utility>
#include <vector>

#include "core/CConfig.h"
#include "core/CosObj.h"
#include "core/PdfNameAtomTable.h"
#include "platform/bstr.h"

namespace
{

bool IsWhite(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool IsDelimiter(char c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
}

// Gives -1 for anything that is not a hex digit, so callers test for >= 0; zero is a valid digit.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An operand is reduced to what Operator needs. Numbers and dictionaries stay as kOther
// placeholders, because Tf finds its name by position: second from the end.
struct Operand {
    enum Kind { kName, kText, kOther } kind = kOther;
    std::string name;      // kName: the decoded name
    bool nonEmpty = false; // kText: a string, or an array holding one, with at least one byte
};

// One left-to-right pass over the bytes, good for a single Run, which moves the result out. Each
// branch of a reading loop must advance pos_, or the loop would not end on damaged data.
class Scanner
{
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    ContentFontUse Run()
    {
        std::vector<Operand> operands;
        while (SkipWhite(), pos_ < s_.size()) {
            const char c = s_[pos_];
            // A single "<" opens a hex string and "<<" a dictionary, so the next character is
            // looked at before either reader consumes anything.
            if (c == '[' || c == '(' || (c == '<' && !Next('<'))) {
                Operand o;
                o.kind = Operand::kText;
                o.nonEmpty = c == '[' ? Array() : c == '(' ? Literal() : Hex();
                operands.push_back(o);
            } else if (c == '<') {
                pos_ += 2;
                Dictionary();
                operands.emplace_back();
            } else if (c == '/') {
                Operand o;
                o.kind = Operand::kName;
                o.name = Name();
                operands.push_back(o);
            } else if (IsDelimiter(c)) {
                ++pos_; // a stray delimiter: no operand
            } else {
                const std::string word = Word();
                if (IsNumber(word)) {
                    operands.emplace_back();
                    continue;
                }
                // A word that is not a number ends the operand list: it is handled as an operator
                // and the operands are dropped, whether or not the operator is one that matters
                // here.
                Operator(word, operands);
                operands.clear();
            }
        }
        return std::move(use_);
    }

private:
    bool Next(char c) const { return pos_ + 1 < s_.size() && s_[pos_ + 1] == c; }

    void SkipWhite()
    {
        while (pos_ < s_.size()) {
            if (IsWhite(s_[pos_])) {
                ++pos_;
            } else if (s_[pos_] == '%') {
                while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r')
                    ++pos_;
            } else {
                break;
            }
        }
    }

    // Looks only at the characters, since no numeric value is used: "-.5" passes and so would
    // "1-2". An empty word is no number.
    static bool IsNumber(const std::string& w)
    {
        if (w.empty()) return false;
        for (char c : w)
            if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+')) return false;
        return true;
    }

    std::string Word()
    {
        const std::size_t start = pos_;
        while (pos_ < s_.size() && !IsWhite(s_[pos_]) && !IsDelimiter(s_[pos_]))
            ++pos_;
        return std::string(s_.substr(start, pos_ - start));
    }

    // Decodes #xx so that the name can be compared with the host's text for the dictionary key:
    // "/F#31" becomes "F1", as 3 * 16 + 1 is the code of "1". A "#" without two hex digits after
    // it stays in the name as it is.
    std::string Name()
    {
        ++pos_; // the slash
        std::string name;
        while (pos_ < s_.size() && !IsWhite(s_[pos_]) && !IsDelimiter(s_[pos_])) {
            const char c = s_[pos_++];
            if (c == '#' && pos_ + 1 < s_.size() && HexValue(s_[pos_]) >= 0 &&
                HexValue(s_[pos_ + 1]) >= 0) {
                name += char(HexValue(s_[pos_]) * 16 + HexValue(s_[pos_ + 1]));
                pos_ += 2;
            } else {
                name += c;
            }
        }
        return name;
    }

    // A literal string from its "(": whether it holds at least one byte.
    bool Literal()
    {
        ++pos_;
        int depth = 1;
        bool any = false;
        while (pos_ < s_.size()) {
            const char c = s_[pos_++];
            // The escaped character is consumed together with its backslash, so "\)" does not
            // close the string. An octal escape needs no decoding: its first digit already makes
            // the string non-empty.
            if (c == '\\') {
                if (pos_ < s_.size()) {
                    const char e = s_[pos_++];
                    // A backslash before CR LF continues the line over both characters; leaving
                    // the LF behind would count it as a byte of the string.
                    if (e == '\r' && pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
                    if (e != '\r' && e != '\n') any = true; // a line continuation is no byte
                }
                continue;
            }
            if (c == '(') ++depth;
            // Balanced parentheses belong to the string: in "(a(b)c)" the depth goes 1, 2, 1, 0,
            // and only the last ")" ends it. That one breaks before any is set, so "()" stays
            // empty.
            if (c == ')' && --depth == 0) break;
            any = true;
        }
        return any;
    }

    // One hex digit is enough to count as a byte, since a missing second digit is read as zero in
    // PDF. "<>" and "< >" are empty.
    bool Hex()
    {
        ++pos_;
        bool any = false;
        while (pos_ < s_.size() && s_[pos_] != '>')
            any = HexValue(s_[pos_++]) >= 0 || any;
        if (pos_ < s_.size()) ++pos_;
        return any;
    }

    // An array from its "[": whether a string in it holds at least one byte.  Nesting deeper
    // than any real content is read flat, so that damaged data cannot exhaust the stack.
    bool Array()
    {
        ++pos_;
        // The "[" is already consumed, so the calling loop reads the contents as its own elements,
        // and the first "]" closes the caller's level instead.
        if (nest_ >= kMaxNest) return false;
        ++nest_;
        // Lowers the nesting count again on whichever way the function is left.
        struct Leave {
            int& n;
            ~Leave() { --n; }
        } leave{nest_};
        bool any = false;
        while (SkipWhite(), pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c == ']') {
                ++pos_;
                break;
            }
            if (c == '(') {
                // The call stands before "|| any" so that it runs even when any is already true.
                // The other way round, the short circuit would leave pos_ on the "(" and the loop
                // would never end.
                any = Literal() || any;
            } else if (c == '<' && Next('<')) {
                pos_ += 2;
                Dictionary();
            } else if (c == '<') {
                any = Hex() || any;
            } else if (c == '[') {
                any = Array() || any;
            } else if (c == '/') {
                Name();
            } else if (IsDelimiter(c)) {
                ++pos_;
            } else {
                Word();
            }
        }
        return any;
    }

    // A dictionary after its "<<", up to its ">>" (read flat beyond the nesting limit).
    void Dictionary()
    {
        if (nest_ >= kMaxNest) return;
        ++nest_;
        struct Leave {
            int& n;
            ~Leave() { --n; }
        } leave{nest_};
        while (SkipWhite(), pos_ < s_.size()) {
            const char c = s_[pos_];
            // Only a double ">" closes the dictionary. A single one falls through to the delimiter
            // branch below and is stepped over.
            if (c == '>' && Next('>')) {
                pos_ += 2;
                return;
            }
            if (c == '(') {
                Literal();
            } else if (c == '<' && Next('<')) {
                pos_ += 2;
                Dictionary();
            } else if (c == '<') {
                Hex();
            } else if (c == '[') {
                Array();
            } else if (c == '/') {
                Name();
            } else if (IsDelimiter(c)) {
                ++pos_;
            } else {
                Word();
            }
        }
    }

    // Inline image data after "ID": up to an "EI" between white space (or the end).
    void SkipInlineData()
    {
        if (pos_ < s_.size()) ++pos_; // the single white-space character after ID
        while (pos_ + 1 < s_.size()) {
            // Image bytes may contain the letters EI by chance, so white space must stand before
            // them and white space, a delimiter or the end after them. In "aEI EI Q" the first EI
            // follows an "a" and is passed over; the second ends the data.
            if (s_[pos_] == 'E' && s_[pos_ + 1] == 'I' && pos_ > 0 && IsWhite(s_[pos_ - 1]) &&
                (pos_ + 2 == s_.size() || IsWhite(s_[pos_ + 2]) || IsDelimiter(s_[pos_ + 2]))) {
                pos_ += 2;
                return;
            }
            ++pos_;
        }
        // With no closing EI the rest of the stream counts as image data and the scan ends.
        pos_ = s_.size();
    }

    // Operands are taken from the end of the list, so surplus ones in front do no harm. Too few or
    // the wrong kind leave the state unchanged.
    void Operator(const std::string& op, const std::vector<Operand>& operands)
    {
        const Operand* last = operands.empty() ? nullptr : &operands.back();
        const bool showsText = last && last->kind == Operand::kText && last->nonEmpty;
        if (op == "q") {
            saved_.push_back(current_);
        } else if (op == "Q") {
            // A "Q" without a matching "q" keeps the current font.
            if (!saved_.empty()) {
                current_ = saved_.back();
                saved_.pop_back();
            }
        } else if (op == "Tf") {
            if (operands.size() >= 2 && operands[operands.size() - 2].kind == Operand::kName) {
                current_ = operands[operands.size() - 2].name;
                use_.selected.insert(current_);
            }
        } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
            // For all four operators the string or array is the last operand, also for the double
            // quote, which has two numbers before it. Empty text does not keep a font in use.
            if (showsText && !current_.empty()) use_.shown.insert(current_);
        } else if (op == "Do") {
            if (last && last->kind == Operand::kName) {
                // The entry is created even when no font is current, because the form must still
                // be visited for the fonts it selects itself.
                std::set<std::string>& with = use_.drawn[last->name];
                if (!current_.empty()) with.insert(current_);
            }
        } else if (op == "ID") {
            SkipInlineData();
        }
    }

    static constexpr int kMaxNest = 64;
    std::string_view s_;
    std::size_t pos_ = 0;
    int nest_ = 0;
    std::string current_;
    std::vector<std::string> saved_;
    ContentFontUse use_;
};

// Zero stands for a null object, and callers read it as "has no number to be recognised by".
int ObjectNumber(IQZS_Object* object)
{
    int number = 0;
    if (object) CheckHr(object->GetObjectNumber(&number));
    return number;
}

// Yields null when dict is null or neither a dictionary nor a stream, so lookups can be chained
// without a test at each step. The result of GetByName is not checked, so a failed lookup does not
// raise.
ComPtr<IQZS_Object> Entry(IQZS_Object* dict, const char* key)
{
    ComPtr<IQZS_Object> value;
    const int type = dict ? CosObj(dict).Type() : -1;
    if (type == QZS_DICTIONARY || type == QZS_STREAM) dict->GetByName(key, value.put());
    return value;
}

int TypeOf(IQZS_Object* object)
{
    return object ? CosObj(object).Type() : -1;
}

// The resources of one font dictionary and what every content using it does with its names.
struct Scope {
    // Set by the visit that creates the scope, and so present in every stored scope; Apply relies
    // on that.
    ComPtr<IQZS_Object> fonts;
    std::set<std::string> shown, selected;
};

// Call Page for all pages first and Apply once afterwards. An Apply in between could remove an
// entry that a later page still shows text in.
class Retirer
{
public:
    Retirer(CConfig* context, const std::map<int, ComPtr<IQZS_Object>>& replacements)
        : context_(context), replacements_(replacements)
    {
    }

    void Page(IQZS_Object* page)
    {
        // The resources a page uses may be inherited from its page-tree ancestors.
        ComPtr<IQZS_Object> holder(page), resources;
        // The limit of 64 ends the climb if the Parent links form a loop. On a hit, holder stays
        // at the node that has the resources, which the key below needs.
        for (int depth = 0; holder && depth < 64; ++depth) {
            resources = Entry(holder.get(), "Resources");
            if (TypeOf(resources.get()) == QZS_DICTIONARY) break;
            resources = nullptr;
            holder = Entry(holder.get(), "Parent");
        }
        const std::string key = ResourcesKey(resources.get(), holder.get());
        std::vector<ComPtr<IQZS_Object>> streams;
        ComPtr<IQZS_Object> contents = Entry(page, "Contents");
        if (TypeOf(contents.get()) == QZS_STREAM) streams.push_back(contents);
        if (TypeOf(contents.get()) == QZS_ARRAY) Items(contents.get(), streams);
        Visit(resources.get(), key, streams);

        ComPtr<IQZS_Object> annots = Entry(page, "Annots");
        if (TypeOf(annots.get()) != QZS_ARRAY) return;
        std::vector<ComPtr<IQZS_Object>> list;
        Items(annots.get(), list);
        for (const auto& annot : list) {
            ComPtr<IQZS_Object> ap = Entry(annot.get(), "AP");
            for (const char* which : {"N", "R", "D"}) {
                ComPtr<IQZS_Object> a = Entry(ap.get(), which);
                std::vector<ComPtr<IQZS_Object>> appearances;
                if (TypeOf(a.get()) == QZS_STREAM) appearances.push_back(a);
                // An appearance entry is either one stream or a dictionary of streams, one for
                // each state. All states are scanned, not just the one in use.
                if (TypeOf(a.get()) == QZS_DICTIONARY) Items(a.get(), appearances);
                for (const auto& s : appearances)
                    if (TypeOf(s.get()) == QZS_STREAM) Form(s.get(), resources.get(), key);
            }
        }
    }

    void Apply()
    {
        for (auto& [key, scope] : scopes_) {
            int n = 0;
            CheckHr(scope.fonts->GetCount(&n));
            // Entries are collected before any is changed, since removing one while stepping by
            // index could shift those that follow.
            std::vector<std::pair<ATOM32, int>> retired; // key, replaced object number
            for (int i = 0; i < n; ++i) {
                ComPtr<IQZS_Object> value;
                CheckHr(scope.fonts->GetItem(i, value.put()));
                const int number = ObjectNumber(value.get());
                if (number == 0 || !replacements_.count(number)) continue;
                ATOM32 atom = 0;
                CheckHr(scope.fonts->GetKeyAtom(i, -1, &atom));
                retired.emplace_back(atom, number);
            }
            for (const auto& [atom, number] : retired) {
                Bstr text;
                CheckHr(context_->qzs->AtomToStr(atom, text.put()));
                const std::string name = text.utf8();
                // This test must come first: a shown name became current through Tf, so it is in
                // selected too, and the next branch would redirect an entry whose text still uses
                // the old font.
                if (scope.shown.count(name)) continue;
                if (scope.selected.count(name))
                    CheckHr(scope.fonts->Set(atom, replacements_.at(number).get(), 0));
                else
                    CheckHr(scope.fonts->Remove(atom));
            }
        }
    }

private:
    static void Items(IQZS_Object* container, std::vector<ComPtr<IQZS_Object>>& out)
    {
        int n = 0;
        CheckHr(container->GetCount(&n));
        for (int i = 0; i < n; ++i) {
            ComPtr<IQZS_Object> item;
            CheckHr(container->GetItem(i, item.put()));
            if (item) out.push_back(item);
        }
    }

    // Resource dictionaries are told apart by their object number, or by the object that
    // holds a direct one.
    static std::string ResourcesKey(IQZS_Object* resources, IQZS_Object* holder)
    {
        // Resources that are object 7 give "r7"; a direct dictionary held by object 3 gives "h3".
        // The letters keep equal numbers of different kinds apart.
        if (const int n = ObjectNumber(resources)) return "r" + std::to_string(n);
        return "h" + std::to_string(ObjectNumber(holder));
    }

    // The caller's resources and key are passed on unless the form has its own dictionary, so
    // names are looked up where the form would find them.
    void Form(IQZS_Object* form, IQZS_Object* resources, const std::string& key)
    {
        ComPtr<IQZS_Object> own = Entry(form, "Resources");
        std::vector<ComPtr<IQZS_Object>> streams{ComPtr<IQZS_Object>(form)};
        if (TypeOf(own.get()) == QZS_DICTIONARY)
            Visit(own.get(), ResourcesKey(own.get(), form), streams);
        else
            Visit(resources, key, streams);
    }

    void Visit(IQZS_Object* resources, const std::string& key,
               const std::vector<ComPtr<IQZS_Object>>& streams, bool glyphs = false)
    {
        // Bounds the recursion through forms and patterns that draw each other. Streams without an
        // object number are not recorded in visited_, so this is the only stop for them.
        if (++depth_ > 32) {
            --depth_;
            return;
        }
        ComPtr<IQZS_Object> fonts = Entry(resources, "Font");
        Scope* scope = nullptr;
        std::string scopeKey = key;
        if (TypeOf(fonts.get()) == QZS_DICTIONARY) {
            // Several resource dictionaries may share one font dictionary.
            if (const int n = ObjectNumber(fonts.get())) scopeKey = "f" + std::to_string(n);
            scope = &scopes_[scopeKey];
            if (!scope->fonts) scope->fonts = fonts;
        }
        ComPtr<IQZS_Object> xobjects = Entry(resources, "XObject");
        for (const auto& stream : streams) {
            if (TypeOf(stream.get()) != QZS_STREAM) continue;
            const int number = ObjectNumber(stream.get());
            // The scope is part of the pair because a form without resources may be drawn from
            // several dictionaries, and its font names count for each of them.
            if (number && !visited_.insert({number, scopeKey}).second) continue;
            const ContentFontUse use = ScanContentFontUse(Data(stream.get()));
            if (scope) {
                scope->shown.insert(use.shown.begin(), use.shown.end());
                scope->selected.insert(use.selected.begin(), use.selected.end());
            }
            for (const auto& [name, with] : use.drawn) {
                ComPtr<IQZS_Object> x = Entry(xobjects.get(), name.c_str());
                ComPtr<IQZS_Object> subtype = Entry(x.get(), "Subtype");
                if (TypeOf(x.get()) != QZS_STREAM || CosObj(subtype).Name() != PdfNameAtom("Form"))
                    continue;
                // The form may show text in the font it inherits.
                if (scope) scope->shown.insert(with.begin(), with.end());
                // Passes key and not scopeKey: key identifies the whole resource dictionary, and
                // the nested Visit derives the font scope from it again.
                Form(x.get(), resources, key);
            }
        }
        // Tiling patterns paint content of their own, which may show text.
        ComPtr<IQZS_Object> patterns = Entry(resources, "Pattern");
        // Goes by key because two resource dictionaries can share their fonts and still have
        // different patterns.
        if (TypeOf(patterns.get()) == QZS_DICTIONARY && visitedPatterns_.insert(key).second) {
            std::vector<ComPtr<IQZS_Object>> list;
            Items(patterns.get(), list);
            for (const auto& pattern : list)
                if (TypeOf(pattern.get()) == QZS_STREAM) Form(pattern.get(), resources, key);
        }
        // The insert comes last so that a glyph visit does not mark the scope as done; an ordinary
        // visit can still scan its Type 3 fonts later. The glyphs flag also keeps glyph visits
        // from starting further ones.
        if (scope && !glyphs && visitedType3_.insert(scopeKey).second)
            Type3Glyphs(fonts.get(), resources, key);
        --depth_;
    }

    // Glyph procedures count for the dictionary their font is in, and for their own resources.
    void Type3Glyphs(IQZS_Object* fonts, IQZS_Object* resources, const std::string& key)
    {
        std::vector<ComPtr<IQZS_Object>> list;
        Items(fonts, list);
        for (const auto& font : list) {
            if (CosObj(Entry(font.get(), "Subtype")).Name() != PdfNameAtom("Type3")) continue;
            ComPtr<IQZS_Object> procs = Entry(font.get(), "CharProcs");
            if (TypeOf(procs.get()) != QZS_DICTIONARY) continue;
            std::vector<ComPtr<IQZS_Object>> glyphs;
            Items(procs.get(), glyphs);
            // The same glyph streams are visited under both dictionaries. They are scanned again
            // where the scopes differ and skipped where both lead to the same one.
            Visit(resources, key, glyphs, true);
            ComPtr<IQZS_Object> own = Entry(font.get(), "Resources");
            if (TypeOf(own.get()) == QZS_DICTIONARY)
                Visit(own.get(), ResourcesKey(own.get(), font.get()), glyphs, true);
        }
    }

    std::string Data(IQZS_Object* stream)
    {
        ComPtr<IMemBlock> block;
        CheckHr(context_->aux->CreateMemBlock(0, block.put()));
        // A stream that cannot be read in full decoding gives empty content and so adds no names;
        // it does not stop the run.
        if (stream->ReadData(block.get(), QZS_DECODE_ALL, -1) != S_OK) return {};
        BYTE* data = nullptr;
        std::size_t size = 0;
        CheckHr(block->GetData(&data));
        CheckHr(block->GetSize(&size));
        return data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
    }

    CConfig* context_;
    // Held by reference, so the caller's map must outlive this object.
    const std::map<int, ComPtr<IQZS_Object>>& replacements_;
    // Visit keeps a pointer to its scope while nested visits add others, so the container must not
    // move its elements on insertion; std::map does not.
    std::map<std::string, Scope> scopes_;
    std::set<std::pair<int, std::string>> visited_;
    std::set<std::string> visitedType3_;    // scopes whose Type 3 glyphs were scanned
    std::set<std::string> visitedPatterns_; // resource dictionaries whose patterns were
    int depth_ = 0;
};

} // namespace

ContentFontUse ScanContentFontUse(std::string_view content)
{
    return Scanner(content).Run();
}

void RetireReplacedFonts(IQZK_Document* document, CConfig* context,
                         const std::map<int, ComPtr<IQZS_Object>>& replacements)
{
    // With nothing replaced or a needed interface absent, the document is left untouched without
    // an error.
    if (!document || !context || !context->qzs || !context->aux || replacements.empty()) return;
    ComPtr<IQZK_Pages> pages;
    CheckHr(document->GetPages(pages.put()));
    if (!pages) return;
    LONG count = 0;
    CheckHr(pages->GetCount(&count));
    Retirer retirer(context, replacements);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IQZK_Page> page;
        CheckHr(pages->GetItem(i, page.put()));
        ComPtr<IQZS_Object> dict;
        if (page) CheckHr(page->GetDictionary(dict.put()));
        if (dict) retirer.Page(dict.get());
    }
    retirer.Apply();
}
