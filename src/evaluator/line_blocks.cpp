// G-code blocks taken from the tokens of their line: the parse tables read the tokens as
// the parse would (readLineSymbols), and each reduction makes at once the value that the
// node of its production would get from its actions in the two walks, through the same
// functions of typed operands (shared_operations.h) and the same rows. No node, no
// record and no walk: the values stand on a stack beside the states. A line whose every
// production has its value here, and that compiles, joins the code of the elements
// evaluated ahead; any other line, and any line that fails, is parsed and walked, and
// meets its error there.
//
// A value's code is kept as parts, in the order they run, at the end of the block's own
// parts (blockValues_): an operator places its parts around those of its operands, a word
// leaves its value's parts where they are, and the block's parts join the program's code
// one by one. What needs an operand's code as one (an argument, a subscript) joins its
// parts.
//
// The line stands at the program's own level, where the elements evaluated ahead left the
// scopes: no class, no THIS. What a name resolved to and what an operation made for its
// operand types are kept (JyxCompiler::lineNames_, lineOperations_) and copied at the
// next line's spans, where every item of them had its span.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "codegen/operation_emitters.h"
#include "codegen/spanned_code.h"
#include "codegen/time_arithmetic.h"
#include "core/aparam_list.h"
#include "core/cmd_flow.h"
#include "core/code.h"
#include "core/constant_factory.h"
#include "core/exception.h"
#include "core/function.h"
#include "core/function_native.h"
#include "core/gcode.h"
#include "core/name_resolution.h"
#include "core/plain_lines.h"
#include "core/scope.h"
#include "core/type.h"
#include "core/type_array.h"
#include "core/type_enum.h"
#include "core/type_scif.h"
#include "core/variable.h"
#include "evaluator/jyx_compiler.h"
#include "evaluator/shared_operations.h"
#include "frontend/ast_arena.h"
#include "frontend/ast_nodes.h"
#include "frontend/grammar_symbols.h"
#include "frontend/grammar_tables.h"

namespace Karsto {

class JyxCompiler::LineBlock final : public JyxParser::LineReader {
public:
    explicit LineBlock(JyxCompiler& compiler) : compiler_(compiler) {}

    // Ready for a line of the compile's input, whose text is text and whose tokens begin at
    // tokens.
    void start(std::string_view text, const LineToken* tokens) {
        text_ = text;
        tokens_ = tokens;
        literals_.clear();
        declined_ = false;
        values_.clear();
        lists_.clear();
        block_.words.clear();
        block_.skipLevel = -1;
    }
    // Lets go of what the line's values hold: the parts alone hold its code.
    void finish() {
        values_.clear();
        lists_.clear();
    }
    void shift(const LineToken& token) override {
        Value& value = values_.emplace_back();
        value.begin = token.begin;
        value.end = token.end;
        value.first = static_cast<uint32_t>(parts_.size());
        value.token = static_cast<uint16_t>(&token - tokens_);
    }
    bool reduce(uint16_t production, size_t length, uint32_t lookaheadBegin) override;

    // After the tokens were read up to the line end: the skip level and the words'
    // letters in block_, their values' parts in the compiler's blockValues_. False where
    // the symbols are no block.
    bool finished() const { return values_.size() == 2; }
    GCode& block() { return block_; }

    // A number's constant among the parts, made from its token's text as a template of the
    // line makes it anew (LineTemplate::Literal).
    struct LiteralPart {
        const CodeNode* item;
        uint16_t token;
        LineTemplate::Literal literal;
        const Type* realType;
    };
    const std::vector<LiteralPart>& literals() const { return literals_; }

private:
    // The value of one symbol: its span's offsets and what its node's record would hold.
    // Its code is the parts from first to the next value's first (or the end).
    struct Value {
        uint32_t begin = 0;
        uint32_t end = 0;
        uint32_t first = 0;
        uint16_t token = 0; // a token's index among the line's
        int32_t number = 0; // subscript_list_2: the dimension of its last subscript
        Type* type = nullptr;
        Code address; // where the value has storage
        // A name as written (identifier, function_name), or a keyword name's spelling.
        std::string_view name;
        AParamList* parameters = nullptr; // function_name: the list its call's arguments join
        AParamKind kind = AParamKind::positional; // param_assignment
    };
    // What a production makes of its right-hand side's values (args) into result, whose
    // span is set and whose code begins with the first part of args (or the end).
    using Action = void (LineBlock::*)(Value* args, Value& result);
    struct Row {
        Prod production;
        Action action;
    };
    static const std::array<Action, Grammar::productionCount>& actions();

    std::string_view textOf(const Value& value) const { return text_.substr(value.begin, value.end - value.begin); }
    // The code of the parts from first on as one; they leave the parts.
    Code takeParts(uint32_t first) {
        Code code;
        for (size_t i = first; i < parts_.size(); ++i) code = code.concat(parts_[i]);
        parts_.resize(first);
        return code;
    }
    // The result's code: code, in place of every part from the result's first on.
    void setCode(const Value& result, Code code) {
        parts_.resize(result.first);
        if (!code.empty()) parts_.push_back(std::move(code));
    }
    void addPart(Code code) {
        if (!code.empty()) parts_.push_back(std::move(code));
    }
    SourceSpan spanOf(const Value& value) const { return compiler_.lineSpan(value.begin, value.end); }
    CompactSpan compactSpanOf(const Value& value) const { return compiler_.lineCompactSpan(value.begin, value.end); }
    // The value, n symbols below the right-hand side of the production being reduced.
    Value& below(size_t length, size_t n) { return values_[values_.size() - length - n]; }

    // The value of a name at the result's span, its code the result's: what lineNames_
    // kept for it, else what it resolves to (objectValue), then kept. Returns what it named.
    ProgramObject* nameValue(std::string_view name, Value& result);
    // The parts of an operator production for its operand types, at the span: what
    // lineOperations_ kept, else what its rule makes, then kept.
    Type* operationParts(int32_t production, Type* left, Type* right, const Value& at, BinaryParts& parts);

    // The actions, named after the productions they stand for.
    void skipNone(Value*, Value&) { block_.skipLevel = -1; }
    void skipMark(Value*, Value&) { block_.skipLevel = 0; }
    void skipLevel(Value* args, Value&) { block_.skipLevel = GCode::skipLevelOf(textOf(args[1])); }
    void nothing(Value*, Value&) {}
    void word(Value* args, Value& result);
    void negatedNumber(Value* args, Value& result);
    void gcodeValue(Value* args, Value& result) { wordValue(args[1], result); }
    void expressionValue(Value* args, Value& result) { wordValue(args[0], result); }
    void wordValue(const Value& value, Value& result);
    void number(Value* args, Value& result);
    void binary(Value* args, Value& result);
    void unary(Value* args, Value& result);
    void gcodeVariable(Value* args, Value& result);
    void gcodeVariableValue(Value* args, Value& result);
    void identifier(Value* args, Value& result) { result.name = textOf(args[0]); }
    void keywordIdentifier(Value*, Value& result);
    void name(Value* args, Value& result);
    void parentheses(Value* args, Value& result);
    void valueOf(Value* args, Value& result);
    void enumerationValue(Value* args, Value& result);
    void arrayElement(Value* args, Value& result);
    void subscripts(Value* args, Value& result);
    void firstSubscript(Value* args, Value& result);
    void nextSubscript(Value* args, Value& result);
    void subscript(Value* args, Value& result);
    void member(Value* args, Value& result);
    void functionName(Value* args, Value& result);
    void firstArgument(Value* args, Value& result);
    void nextArgument(Value* args, Value& result);
    void argument(Value* args, Value& result);
    void formalInput(Value* args, Value& result);
    void formalOutput(Value* args, Value& result);
    void call(Value* args, Value& result);
    void integer(Value* args, Value& result, int32_t base);
    void decimalInteger(Value* args, Value& result) { integer(args, result, 10); }
    void binaryInteger(Value* args, Value& result) { integer(args, result, 2); }
    void octalInteger(Value* args, Value& result) { integer(args, result, 8); }
    void hexInteger(Value* args, Value& result) { integer(args, result, 16); }
    void realNumber(Value* args, Value& result);
    void signedInteger(Value* args, Value& result);
    void negatedInteger(Value* args, Value& result);
    void typedLiteral(Value* args, Value& result);
    void elementaryTypeName(Value*, Value& result);
    void typeNameOfChild(Value* args, Value& result) { result.type = args[0].type; }
    void booleanDigit(Value* args, Value& result);
    void booleanTrue(Value*, Value& result);
    void booleanFalse(Value*, Value& result);
    void timeLiteral(Value* args, Value& result);
    void null(Value*, Value& result);
    // The argument parameter (args[length - 1]) into the list of the call below.
    void addArgument(Value& parameter, size_t length);
    // The array whose subscripts are being reduced (length symbols).
    const TypeArray* subscriptedArray(size_t length) { return below(length, 2).type->asArray(); }

    JyxCompiler& compiler_;
    std::vector<Code>& parts_ = compiler_.blockValues_;
    const std::array<Action, Grammar::productionCount>& actions_ = actions();
    std::string_view text_;
    const LineToken* tokens_ = nullptr;
    std::vector<LiteralPart> literals_;
    int32_t production_ = 0; // the one being reduced
    bool declined_ = false;  // by the action of the production being reduced: the line is parsed
    std::vector<Value> values_;
    Value result_; // of the production being reduced: its fields as made afresh between reductions
    std::optional<SpannedCode> negation_; // the LREAL negation of a minus sign, as made the first time
    std::vector<std::unique_ptr<AParamList>> lists_; // the argument lists of the line's calls
    GCode block_{-1, SourceSpan()};
};

const std::array<JyxCompiler::LineBlock::Action, Grammar::productionCount>& JyxCompiler::LineBlock::actions() {
    // Every production that a block's line may reduce by and that this reader takes;
    // any other one leaves the line to the parse.
    static constexpr Row kRows[] = {
        // the block
        {Prod::gstatement_3_0, &LineBlock::skipNone},
        {Prod::gstatement_3_1, &LineBlock::skipMark},
        {Prod::gstatement_3_2, &LineBlock::skipLevel},
        {Prod::gword_list_1, &LineBlock::nothing},
        {Prod::gword_0, &LineBlock::word},
        {Prod::gvalue_1, &LineBlock::negatedNumber},
        {Prod::gvalue_2, &LineBlock::gcodeValue},
        {Prod::gvalue_3, &LineBlock::expressionValue},
        {Prod::gvalue_4, &LineBlock::gcodeValue},
        {Prod::gnumber_0, &LineBlock::number},
        {Prod::gnumber_1, &LineBlock::number},
        // G-code expressions
        {Prod::gexpression_1, &LineBlock::binary},
        {Prod::gexpression_2, &LineBlock::binary},
        {Prod::gterm_1, &LineBlock::binary},
        {Prod::gterm_2, &LineBlock::binary},
        {Prod::gunary_expression_1, &LineBlock::unary},
        {Prod::gprimary_expression_1, &LineBlock::gcodeVariableValue},
        {Prod::gvariable_0, &LineBlock::gcodeVariable},
        // operators
        {Prod::expression_1, &LineBlock::binary},
        {Prod::expression_xor_1, &LineBlock::binary},
        {Prod::expression_and_1, &LineBlock::binary},
        {Prod::expression_and_2, &LineBlock::binary},
        {Prod::expression_cmp_1, &LineBlock::binary},
        {Prod::expression_cmp_2, &LineBlock::binary},
        {Prod::expression_equ_1, &LineBlock::binary},
        {Prod::expression_equ_2, &LineBlock::binary},
        {Prod::expression_equ_3, &LineBlock::binary},
        {Prod::expression_equ_4, &LineBlock::binary},
        {Prod::expression_add_1, &LineBlock::binary},
        {Prod::expression_add_2, &LineBlock::binary},
        {Prod::expression_mul_1, &LineBlock::binary},
        {Prod::expression_mul_2, &LineBlock::binary},
        {Prod::expression_mul_3, &LineBlock::binary},
        {Prod::expression_power_1, &LineBlock::binary},
        {Prod::expression_unary_1, &LineBlock::unary},
        {Prod::expression_unary_2, &LineBlock::unary},
        {Prod::expression_unary_3, &LineBlock::unary},
        // operands
        {Prod::expression_secondary_1, &LineBlock::valueOf},
        {Prod::expression_primary_0, &LineBlock::parentheses},
        {Prod::expression_primary_1, &LineBlock::valueOf},
        {Prod::expression_primary_3, &LineBlock::valueOf},
        {Prod::expression_primary_enumvalue_0, &LineBlock::enumerationValue},
        {Prod::expression_primary_ident_0, &LineBlock::name},
        {Prod::identifier_0, &LineBlock::identifier},
        {Prod::identifier_1, &LineBlock::keywordIdentifier},
        {Prod::identifier_2, &LineBlock::keywordIdentifier},
        {Prod::identifier_3, &LineBlock::keywordIdentifier},
        {Prod::identifier_4, &LineBlock::keywordIdentifier},
        {Prod::identifier_5, &LineBlock::keywordIdentifier},
        {Prod::identifier_6, &LineBlock::keywordIdentifier},
        {Prod::identifier_7, &LineBlock::keywordIdentifier},
        {Prod::identifier_8, &LineBlock::keywordIdentifier},
        {Prod::identifier_9, &LineBlock::keywordIdentifier},
        {Prod::identifier_10, &LineBlock::keywordIdentifier},
        // array elements and members
        {Prod::expression_array_0, &LineBlock::arrayElement},
        {Prod::subscript_list_0, &LineBlock::subscripts},
        {Prod::subscript_list_2_0, &LineBlock::firstSubscript},
        {Prod::subscript_list_2_1, &LineBlock::nextSubscript},
        {Prod::subscript_0, &LineBlock::subscript},
        {Prod::expression_member_0, &LineBlock::member},
        // calls
        {Prod::function_name_0, &LineBlock::functionName},
        {Prod::function_call_2_0, &LineBlock::nothing},
        {Prod::function_call_2_1, &LineBlock::nothing},
        {Prod::function_call_3_0, &LineBlock::firstArgument},
        {Prod::function_call_3_1, &LineBlock::nextArgument},
        {Prod::param_assignment_0, &LineBlock::argument},
        {Prod::param_assignment_1, &LineBlock::formalInput},
        {Prod::param_assignment_2, &LineBlock::formalOutput},
        {Prod::function_call_0, &LineBlock::call},
        // literals
        {Prod::integer_0, &LineBlock::decimalInteger},
        {Prod::binary_integer_0, &LineBlock::binaryInteger},
        {Prod::octal_integer_0, &LineBlock::octalInteger},
        {Prod::hex_integer_0, &LineBlock::hexInteger},
        {Prod::real_literal_2_0, &LineBlock::realNumber},
        {Prod::signed_integer_1, &LineBlock::signedInteger},
        {Prod::signed_integer_2, &LineBlock::negatedInteger},
        {Prod::integer_literal_1, &LineBlock::typedLiteral},
        {Prod::real_literal_1, &LineBlock::typedLiteral},
        {Prod::bit_string_literal_0, &LineBlock::typedLiteral},
        {Prod::signed_integer_type_name_0, &LineBlock::elementaryTypeName},
        {Prod::signed_integer_type_name_1, &LineBlock::elementaryTypeName},
        {Prod::signed_integer_type_name_2, &LineBlock::elementaryTypeName},
        {Prod::signed_integer_type_name_3, &LineBlock::elementaryTypeName},
        {Prod::unsigned_integer_type_name_0, &LineBlock::elementaryTypeName},
        {Prod::unsigned_integer_type_name_1, &LineBlock::elementaryTypeName},
        {Prod::unsigned_integer_type_name_2, &LineBlock::elementaryTypeName},
        {Prod::unsigned_integer_type_name_3, &LineBlock::elementaryTypeName},
        {Prod::real_type_name_0, &LineBlock::elementaryTypeName},
        {Prod::real_type_name_1, &LineBlock::elementaryTypeName},
        {Prod::bit_string_type_name_0, &LineBlock::elementaryTypeName},
        {Prod::bit_string_type_name_1, &LineBlock::elementaryTypeName},
        {Prod::bit_string_type_name_2, &LineBlock::elementaryTypeName},
        {Prod::bit_string_type_name_3, &LineBlock::elementaryTypeName},
        {Prod::bit_string_type_name_4, &LineBlock::elementaryTypeName},
        {Prod::bit_string_type_name_no_bool_0, &LineBlock::elementaryTypeName},
        {Prod::bit_string_type_name_no_bool_1, &LineBlock::elementaryTypeName},
        {Prod::bit_string_type_name_no_bool_2, &LineBlock::elementaryTypeName},
        {Prod::bit_string_type_name_no_bool_3, &LineBlock::elementaryTypeName},
        {Prod::integer_type_name_0, &LineBlock::typeNameOfChild},
        {Prod::integer_type_name_1, &LineBlock::typeNameOfChild},
        {Prod::boolean_literal_0, &LineBlock::booleanDigit},
        {Prod::boolean_literal_1, &LineBlock::booleanTrue},
        {Prod::boolean_literal_2, &LineBlock::booleanTrue},
        {Prod::boolean_literal_3, &LineBlock::booleanFalse},
        {Prod::boolean_literal_4, &LineBlock::booleanFalse},
        {Prod::time_literal_0, &LineBlock::timeLiteral},
        {Prod::time_literal_1, &LineBlock::timeLiteral},
        {Prod::time_literal_2, &LineBlock::timeLiteral},
        {Prod::time_literal_3, &LineBlock::timeLiteral},
        {Prod::constant_5, &LineBlock::null},
    };
    static const std::array<Action, Grammar::productionCount> kByProduction = [] {
        std::array<Action, Grammar::productionCount> table{};
        for (const Row& row : kRows) table[static_cast<size_t>(row.production)] = row.action;
        return table;
    }();
    return kByProduction;
}

bool JyxCompiler::LineBlock::reduce(uint16_t production, size_t length, uint32_t lookaheadBegin) {
    const Action action = actions_[production];
    if (action == nullptr) return false;
    // An empty right-hand side spans the empty stretch where the look-ahead begins.
    const size_t size = values_.size();
    Value* args = values_.data() + (size - length);
    Value& result = result_;
    result.begin = length > 0 ? args[0].begin : lookaheadBegin;
    result.end = length > 0 ? args[length - 1].end : lookaheadBegin;
    result.first = length > 0 ? args[0].first : static_cast<uint32_t>(parts_.size());
    production_ = production;
    (this->*action)(args, result);
    if (declined_) return false;
    if (length == 0) {
        values_.push_back(std::move(result));
    } else {
        args[0] = std::move(result);
        values_.resize(size - length + 1);
    }
    // Afresh for the next one; the address moved out.
    result.number = 0;
    result.type = nullptr;
    result.name = std::string_view();
    result.parameters = nullptr;
    result.kind = AParamKind::positional;
    return true;
}

void JyxCompiler::LineBlock::word(Value* args, Value&) {
    // The value's parts stay in place, before the next word's: the values left to right,
    // then the instruction that takes them off in reverse.
    block_.addWord(toLowerCopy(textOf(args[0])));
}

void JyxCompiler::LineBlock::negatedNumber(Value*, Value& result) {
    // The negation emitNeg makes (gvalue_1's), copied at each other span.
    if (negation_.has_value() && negation_->reusable()) {
        addPart(negation_->at(compactSpanOf(result)));
        return;
    }
    const SourceSpan span = spanOf(result);
    const Code negation = emitNeg(typeLreal, span);
    if (!negation_.has_value()) negation_.emplace(negation, span);
    addPart(negation);
}

void JyxCompiler::LineBlock::wordValue(const Value& value, Value& result) {
    // Its conversion to LREAL after the value's parts: an LREAL needs none, nor its span.
    if (value.type != typeLreal) addPart(gcodeWordValue(Code(), value.type, spanOf(result)));
}

void JyxCompiler::LineBlock::number(Value* args, Value& result) {
    // An integer such as 10 is the LREAL 10.0 as well.
    result.type = typeLreal;
    addPart(compiler_.numberConstant(textOf(args[0]), compactSpanOf(result)));
    literals_.push_back({parts_.back().node(), args[0].token, LineTemplate::Literal::real, typeLreal});
}

Type* JyxCompiler::LineBlock::operationParts(int32_t production, Type* left, Type* right, const Value& at,
                                              BinaryParts& parts) {
    // The parts are a function of the production and the operand types but for their
    // spans: made once, then copied at each other span where every item has the span.
    std::vector<LineOperation>& kept = compiler_.lineOperations_;
    LineOperation* seen = nullptr;
    for (LineOperation& operation : kept) {
        if (operation.production == production && operation.left == left && operation.right == right) {
            seen = &operation;
            break;
        }
    }
    if (seen != nullptr && seen->firstConversion.reusable() && seen->secondConversion.reusable() &&
        seen->instruction.reusable()) {
        const CompactSpan span = compactSpanOf(at);
        parts.rightFirst = seen->rightFirst;
        parts.firstConversion = seen->firstConversion.at(span);
        parts.secondConversion = seen->secondConversion.at(span);
        parts.instruction = seen->instruction.at(span);
        return seen->result;
    }
    const SourceSpan whole = spanOf(at);
    Type* result = operatorParts(*operatorRuleOf(production), left, right, whole, parts);
    // One entry per production and types: one that is not reusable is made anew each time.
    if (seen == nullptr && kept.size() < kLineOperationsMax)
        kept.push_back(LineOperation{production, left, right, result, parts.rightFirst,
                                     SpannedCode(parts.firstConversion, whole),
                                     SpannedCode(parts.secondConversion, whole), SpannedCode(parts.instruction, whole)});
    return result;
}

void JyxCompiler::LineBlock::binary(Value* args, Value& result) {
    BinaryParts made;
    result.type = operationParts(production_, args[0].type, args[2].type, result, made);
    // The left operand's parts, then the right one's: the first conversion goes between
    // the two runs, once the one that runs first stands first.
    const auto at = [this](size_t index) { return parts_.begin() + static_cast<std::ptrdiff_t>(index); };
    const size_t left = args[0].first;
    const size_t right = args[2].first;
    if (made.rightFirst) std::rotate(at(left), at(right), parts_.end());
    const size_t firstEnd = made.rightFirst ? left + (parts_.size() - right) : right;
    if (!made.firstConversion.empty()) parts_.insert(at(firstEnd), std::move(made.firstConversion));
    addPart(std::move(made.secondConversion));
    addPart(std::move(made.instruction));
}

void JyxCompiler::LineBlock::unary(Value* args, Value& result) {
    BinaryParts made;
    result.type = operationParts(production_, args[1].type, nullptr, result, made);
    addPart(std::move(made.firstConversion));
    addPart(std::move(made.secondConversion));
    addPart(std::move(made.instruction));
}

ProgramObject* JyxCompiler::LineBlock::nameValue(std::string_view name, Value& result) {
    // Lines taken from the text declare nothing, and an element that hides a name drops
    // it: what a name resolved to on one line it resolves to on the next, and its value
    // is the same code at another span.
    const auto sameName = [name](const std::string& lower) {
        if (lower.size() != name.size()) return false;
        if (std::string_view(lower) == name) return true; // written in lower case, as mostly
        for (size_t i = 0; i < name.size(); ++i) {
            const char c = name[i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
        }
        return true;
    };
    std::vector<LineName>& kept = compiler_.lineNames_;
    for (const LineName& seen : kept) {
        if (!sameName(seen.name)) continue;
        result.type = seen.type;
        if (seen.address.reusable() && seen.rest.reusable()) {
            const CompactSpan span = compactSpanOf(result);
            result.address = seen.address.at(span);
            addPart(result.address);
            addPart(seen.rest.at(span));
            return seen.object;
        }
        TypedCode value = objectValue(*seen.object, spanOf(result));
        result.address = std::move(value.addressCode);
        addPart(std::move(value.code));
        return seen.object;
    }
    std::string lower = toLowerCopy(name);
    ProgramObject* object =
        resolveIdentifier(compiler_.ahead_->variableScopeOut, compiler_.ahead_->typeScopeOut, lower);
    const SourceSpan whole = spanOf(result);
    TypedCode value = objectValue(*object, whole);
    result.type = value.type;
    result.address = value.addressCode;
    addPart(value.code);
    if (kept.size() >= kLineNamesMax) return object;
    // The value is its address's items followed by the rest (the load, or the value
    // itself where there is no address): kept apart, so that both are copied alike.
    size_t addressItems = 0;
    value.addressCode.forEachItem([&addressItems](CodeItem*) {
        ++addressItems;
        return true;
    });
    Code rest;
    size_t index = 0;
    value.code.forEachItem([&](CodeItem* item) {
        if (index++ >= addressItems) rest = rest.concat(Code(item));
        return true;
    });
    kept.push_back(LineName{std::move(lower), object, value.type, SpannedCode(value.addressCode, whole),
                            SpannedCode(rest, whole)});
    return object;
}

void JyxCompiler::LineBlock::name(Value* args, Value& result) { nameValue(args[0].name, result); }

void JyxCompiler::LineBlock::gcodeVariable(Value* args, Value& result) {
    // A G-code expression names variables only, against the same scopes: a variable's
    // address as a name's value has it (gcodeVariableValue), the load its own.
    ProgramObject::variableOrFail(nameValue(textOf(args[0]), result));
    parts_.resize(result.first);
}

void JyxCompiler::LineBlock::gcodeVariableValue(Value* args, Value& result) {
    result.type = args[0].type;
    setCode(result, gcodeVariableLoad(args[0].address, result.type, spanOf(result)));
}

void JyxCompiler::LineBlock::keywordIdentifier(Value*, Value& result) {
    result.name = keywordIdentifierOf(production_);
}

void JyxCompiler::LineBlock::parentheses(Value* args, Value& result) {
    // The inner expression's value, its address kept.
    result.type = args[1].type;
    result.address = std::move(args[1].address);
}

void JyxCompiler::LineBlock::valueOf(Value* args, Value& result) {
    // A constant, a call or an enumeration value: a value without storage.
    result.type = args[0].type;
}

void JyxCompiler::LineBlock::enumerationValue(Value* args, Value& result) {
    TypeEnum* enumeration = enumerationOf(compiler_.ahead_->typeScopeOut, toLowerCopy(args[0].name));
    result.type = enumeration;
    setCode(result, Karsto::enumerationValue(enumeration, toLowerCopy(args[2].name), spanOf(result)));
}

void JyxCompiler::LineBlock::arrayElement(Value* args, Value& result) {
    const Code subscripts = takeParts(args[2].first);
    TypedCode element = arrayElementValue(args[0].type->asArray(), args[0].address, subscripts, spanOf(result));
    result.type = element.type;
    result.address = std::move(element.addressCode);
    setCode(result, std::move(element.code));
}

void JyxCompiler::LineBlock::subscripts(Value* args, Value&) {
    checkSubscriptCount(subscriptedArray(1), args[0].number + 1);
}

void JyxCompiler::LineBlock::firstSubscript(Value* args, Value& result) {
    result.number = 0;
    const Code subscript = takeParts(args[0].first);
    setCode(result, subscriptPosition(subscriptedArray(1), 0, Code(), subscript, spanOf(result)));
}

void JyxCompiler::LineBlock::nextSubscript(Value* args, Value& result) {
    result.number = args[0].number + 1;
    const Code subscript = takeParts(args[2].first);
    const Code earlier = takeParts(args[0].first);
    setCode(result, subscriptPosition(subscriptedArray(3), result.number, earlier, subscript, spanOf(result)));
}

void JyxCompiler::LineBlock::subscript(Value* args, Value& result) {
    setCode(result, subscriptValue(takeParts(args[0].first), args[0].type, spanOf(result)));
}

void JyxCompiler::LineBlock::member(Value* args, Value& result) {
    // At the program's level no class is being compiled.
    TypedCode value =
        memberValue(args[0].type->asScif(), args[0].address, toLowerCopy(args[2].name), nullptr, spanOf(result));
    result.type = value.type;
    result.address = std::move(value.addressCode);
    setCode(result, std::move(value.code));
}

void JyxCompiler::LineBlock::functionName(Value* args, Value& result) {
    result.name = args[0].name;
    lists_.push_back(std::make_unique<AParamList>());
    result.parameters = lists_.back().get();
}

void JyxCompiler::LineBlock::addArgument(Value& parameter, size_t length) {
    // The list of the call whose arguments these are: its name stands before "(", below
    // the arguments (a method's name is no function_name and has none).
    AParamList* list = below(length, 2).parameters;
    if (list == nullptr) {
        declined_ = true;
        return;
    }
    const Code code = takeParts(parameter.first);
    switch (parameter.kind) {
    case AParamKind::positional: list->addPositional(code, parameter.type, parameter.address); break;
    case AParamKind::formalInput:
        list->addFormalInput(toLowerCopy(parameter.name), code, parameter.type, parameter.address);
        break;
    case AParamKind::formalOutput:
        list->addFormalOutput(toLowerCopy(parameter.name), parameter.type, parameter.address);
        break;
    }
}

void JyxCompiler::LineBlock::firstArgument(Value* args, Value&) { addArgument(args[0], 1); }

void JyxCompiler::LineBlock::nextArgument(Value* args, Value&) { addArgument(args[2], 3); }

void JyxCompiler::LineBlock::argument(Value* args, Value& result) {
    result.kind = AParamKind::positional;
    result.type = args[0].type;
    result.address = std::move(args[0].address);
}

void JyxCompiler::LineBlock::formalInput(Value* args, Value& result) {
    result.kind = AParamKind::formalInput;
    result.name = args[0].name;
    result.type = args[2].type;
    result.address = std::move(args[2].address);
}

void JyxCompiler::LineBlock::formalOutput(Value* args, Value& result) {
    // The target must have storage before it joins the list; its value is none of it.
    result.kind = AParamKind::formalOutput;
    result.name = args[0].name;
    result.type = args[2].type;
    result.address = locationCode(args[2].address);
    parts_.resize(result.first);
}

void JyxCompiler::LineBlock::call(Value* args, Value& result) {
    // Only the functions declared before the line are in this scope; no method is called
    // from the program's level.
    Function* callee = compiler_.ahead_->functionScopeOut->lookupOrFail(toLowerCopy(args[0].name));
    TypedCode value = callValue(callee, args[0].parameters, nullptr, spanOf(result));
    result.type = value.type;
    setCode(result, std::move(value.code));
}

void JyxCompiler::LineBlock::integer(Value* args, Value& result, int32_t base) {
    TypedCode value = integerLiteralValueAt(textOf(args[0]), base, compactSpanOf(result));
    result.type = value.type;
    addPart(std::move(value.code));
    if (base == 10) literals_.push_back({parts_.back().node(), args[0].token, LineTemplate::Literal::integer, nullptr});
}

void JyxCompiler::LineBlock::realNumber(Value* args, Value& result) {
    TypedCode value = realLiteralValueAt(textOf(args[0]), compactSpanOf(result));
    result.type = value.type;
    addPart(std::move(value.code));
    literals_.push_back({parts_.back().node(), args[0].token, LineTemplate::Literal::real, typeRealLiteral});
}

void JyxCompiler::LineBlock::signedInteger(Value* args, Value& result) { result.type = args[1].type; }

void JyxCompiler::LineBlock::negatedInteger(Value* args, Value& result) {
    TypedCode value = negatedIntegerValue(takeParts(args[1].first), args[1].type, spanOf(result));
    result.type = value.type;
    setCode(result, std::move(value.code));
}

void JyxCompiler::LineBlock::typedLiteral(Value* args, Value& result) {
    TypedCode value = typedLiteralValue(takeParts(args[2].first), args[2].type, args[0].type, spanOf(result));
    result.type = value.type;
    setCode(result, std::move(value.code));
}

void JyxCompiler::LineBlock::elementaryTypeName(Value*, Value& result) {
    result.type = elementaryTypeNameOf(production_);
}

void JyxCompiler::LineBlock::booleanDigit(Value* args, Value& result) {
    TypedCode value = booleanDigitValue(textOf(args[2]), spanOf(result));
    result.type = value.type;
    setCode(result, std::move(value.code));
}

void JyxCompiler::LineBlock::booleanTrue(Value*, Value& result) {
    TypedCode value = booleanLiteralValue(1, spanOf(result));
    result.type = value.type;
    addPart(std::move(value.code));
}

void JyxCompiler::LineBlock::booleanFalse(Value*, Value& result) {
    TypedCode value = booleanLiteralValue(0, spanOf(result));
    result.type = value.type;
    addPart(std::move(value.code));
}

void JyxCompiler::LineBlock::timeLiteral(Value* args, Value& result) {
    TypedCode value = timeLiteralValue(textOf(args[0]), spanOf(result));
    result.type = value.type;
    addPart(std::move(value.code));
}

void JyxCompiler::LineBlock::null(Value*, Value& result) {
    TypedCode value = nullValue(spanOf(result));
    result.type = value.type;
    addPart(std::move(value.code));
}

JyxCompiler::JyxCompiler(Scanner* tokenSource) : JyxParser(tokenSource) {}

JyxCompiler::~JyxCompiler() = default;

bool JyxCompiler::lineBlockCode(const LineToken* tokens, size_t count, uint32_t lineEnd, uint32_t end, Code& code,
                                std::shared_ptr<const LineTemplate>& form) {
    bool keeps = keepsLinesAsText() && lineEnd - tokens[0].begin <= CmdPlainLines::kTemplatedLineMax;
    if (keeps) {
        if (const KeptTemplate* kept = keptTemplate(tokens, count)) {
            // A template's line, whose numbers must read as the template reads them, or a
            // line that has none and is compiled.
            if (kept->form != nullptr && numbersRead(*kept->form, tokens)) {
                form = kept->form;
                return true;
            }
            keeps = false;
        }
    }
    if (lineBlock_ == nullptr) lineBlock_ = std::make_unique<LineBlock>(*this);
    LineBlock& line = *lineBlock_;
    const AstArena& arena = *nodeArena;
    std::vector<Code>& values = blockValues_;
    values.clear();
    bool read = false;
    try {
        line.start(arena.fileInput()->expandedText(), tokens);
        lineSpans_ = arena.lineSpansOf(tokens[0].begin, lineEnd);
        // As an element's walks run: labels take their ids in the order the walks would
        // give them, and the compile's constants have their machine.
        LabelIdQueue::Active deferred(*labelIds_);
        ConstantMachine::Active lend(constants_);
        read = readLineSymbols(tokens, count, lineEnd, line) && line.finished();
        line.finish();
        if (read) {
            // The block's span begins with its skip part (or, without one, its first word)
            // and ends after its line ends, on the next line.
            GCode& block = line.block();
            block.span = arena.spanOf(tokens[0].begin, end);
            values.push_back(block.code());
        }
    } catch (const ExceptionKarsto&) {
        read = false;
    }
    lineSpans_ = LineSpans(); // it reads the input, which may go before the next line
    if (read && keeps) form = makeTemplate(tokens, count, end);
    if (!read || form != nullptr) {
        values.clear();
        return read;
    }
    code.appendEach(values);
    return true;
}

const JyxCompiler::KeptTemplate* JyxCompiler::keptTemplate(const LineToken* tokens, size_t count) {
    const std::string_view text = nodeArena->fileInput()->expandedText();
    const uint16_t aheadState = stack[1].state;
    for (size_t k = 0; k < lineTemplates_.size(); ++k) {
        const KeptTemplate& kept = lineTemplates_[k];
        if (kept.aheadState != aheadState || kept.kinds.size() != count) continue;
        bool same = true;
        for (size_t i = 0; i < count && same; ++i) {
            const LineToken& token = tokens[i];
            same = kept.kinds[i] == static_cast<uint16_t>(token.kind) &&
                   (kept.texts[i].empty() || text.substr(token.begin, token.end - token.begin) == kept.texts[i]);
        }
        if (!same) continue;
        if (k > 0)
            std::rotate(lineTemplates_.begin(), lineTemplates_.begin() + static_cast<std::ptrdiff_t>(k),
                        lineTemplates_.begin() + static_cast<std::ptrdiff_t>(k) + 1);
        return &lineTemplates_.front();
    }
    return nullptr;
}

bool JyxCompiler::numbersRead(const LineTemplate& form, const LineToken* tokens) const {
    const std::string_view text = nodeArena->fileInput()->expandedText();
    try {
        for (const LineTemplate::Item& item : form.items) {
            const LineToken& token = tokens[item.first];
            const std::string_view number = text.substr(token.begin, token.end - token.begin);
            if (item.literal == LineTemplate::Literal::integer)
                integerLiteralValueOf(number, 10);
            else if (item.literal == LineTemplate::Literal::real)
                realNumberValueOf(number);
        }
    } catch (const ExceptionKarsto&) {
        return false;
    }
    return true;
}

namespace {

// Whether an item runs in the place of a run of lines, one step each: no jump, call,
// return or halt, which would leave it, and no native, which may step again and takes
// its own span; the block's instruction only as the block's. The tests on the class come
// last, few items getting so far.
bool runsInPlace(CodeItem& item, bool block) {
    Cmd* command = item.asCmd();
    if (command == nullptr || item.remapsLabels()) return false;
    const std::type_info& type = typeid(*command);
    return type != typeid(CmdReturn) && type != typeid(CmdJumpSubInd) && type != typeid(CmdHalt) &&
           type != typeid(CmdCallNative) && type != typeid(CmdPlainLines) && (block || type != typeid(CmdGcode));
}

} // namespace

std::shared_ptr<const LineTemplate> JyxCompiler::makeTemplate(const LineToken* tokens, size_t count, uint32_t end) {
    const std::vector<LineBlock::LiteralPart>& literals = lineBlock_->literals();
    // What a line must match: the kinds of its tokens and their texts but the numbers'.
    const std::string_view text = nodeArena->fileInput()->expandedText();
    KeptTemplate kept{stack[1].state, std::vector<uint16_t>(count), std::vector<std::string>(count), nullptr};
    for (size_t i = 0; i < count; ++i) {
        kept.kinds[i] = static_cast<uint16_t>(tokens[i].kind);
        kept.texts[i] = text.substr(tokens[i].begin, tokens[i].end - tokens[i].begin);
    }
    for (const LineBlock::LiteralPart& literal : literals) kept.texts[literal.token].clear();
    const auto keep = [this, &kept] {
        if (lineTemplates_.size() == kTemplatesKept) lineTemplates_.pop_back();
        lineTemplates_.insert(lineTemplates_.begin(), std::move(kept));
    };

    const CodeNode* block = blockValues_.back().node();
    bool fits = true;
    for (const Code& part : blockValues_) {
        part.forEachItem([&](CodeItem* item) { return fits = runsInPlace(*item, item == block); });
        if (!fits) {
            keep(); // lines of these tokens are compiled, without another try
            return nullptr;
        }
    }
    auto form = std::make_shared<LineTemplate>();
    form->tokenCount = count;
    // The token whose begin (end) is at offset, or count; the line's end, which has no
    // text, spans nothing.
    const auto tokenAt = [&](uint32_t offset, bool atEnd) {
        for (size_t i = 0; i + 1 < count; ++i)
            if ((atEnd ? tokens[i].end : tokens[i].begin) == offset) return i;
        return count;
    };
    for (const Code& part : blockValues_) {
        part.forEachItem([&](CodeItem* item) {
            LineTemplate::Item made;
            made.item = Code(item);
            const SourceSpan span = item->span();
            if (span.valid) {
                const auto begin = static_cast<uint32_t>(span.begin.inputOffset);
                const auto stretchEnd = static_cast<uint32_t>(span.end.inputOffset);
                const size_t first = tokenAt(begin, false);
                if (item == block) {
                    made.spanned = LineTemplate::Spanned::block;
                    fits = first == 0 && stretchEnd == end;
                } else if (begin == stretchEnd) {
                    made.spanned = LineTemplate::Spanned::empty;
                    fits = first < count;
                    made.first = static_cast<uint16_t>(first);
                } else {
                    const size_t last = tokenAt(stretchEnd, true);
                    made.spanned = LineTemplate::Spanned::tokens;
                    fits = first < count && last < count && first <= last;
                    made.first = static_cast<uint16_t>(first);
                    made.last = static_cast<uint16_t>(last);
                }
            }
            for (const LineBlock::LiteralPart& literal : literals) {
                if (literal.item != item) continue;
                made.literal = literal.literal;
                made.realType = literal.realType;
                fits = fits && made.spanned == LineTemplate::Spanned::tokens && made.first == literal.token &&
                       made.last == literal.token;
            }
            form->items.push_back(std::move(made));
            return fits;
        });
        if (!fits) {
            keep();
            return nullptr;
        }
    }
    kept.form = form;
    keep();
    return form;
}

void JyxCompiler::forgetLines() {
    lineNames_.clear();
    lineOperations_.clear();
    lineTemplates_.clear();
}

void JyxCompiler::forgetShadowedLines() {
    // A name that resolves as before has the same value; any other is resolved anew.
    std::erase_if(lineNames_, [this](const LineName& seen) {
        try {
            return resolveIdentifier(ahead_->variableScopeOut, ahead_->typeScopeOut, seen.name) != seen.object;
        } catch (const ExceptionKarsto&) {
            return true;
        }
    });
    lineOperations_.clear();
    lineTemplates_.clear();
}

} // namespace Karsto
