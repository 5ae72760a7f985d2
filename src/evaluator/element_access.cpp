// Access to parts of a value and references: array elements a[i, j], members a.m of
// structures and classes, REF(x), the dereference p^ and qualified enumeration values
// T#V. Each yields the code of the value and, where there is storage, the code of its
// address, which element and member access extend by an offset computed in the
// address type. Everything but T#V (first walk) is computed in the second walk; the
// first only hands the context down to the operands.

#include <string>

#include "codegen/cast_emitter.h"
#include "codegen/operation_emitters.h"
#include "codegen/special_emitters.h"
#include "core/constant_factory.h"
#include "core/emitters.h"
#include "core/exception.h"
#include "core/type.h"
#include "core/type_array.h"
#include "core/type_class.h"
#include "core/type_enum.h"
#include "core/type_pointer.h"
#include "core/type_scif.h"
#include "evaluator/access_actions.h"
#include "evaluator/attribute_access.h"
#include "evaluator/handlers.h"
#include "evaluator/operator_actions.h"
#include "evaluator/shared_operations.h"

namespace Karsto::Eval {

namespace {

constexpr Walk kAccessWalk = Walk::compile;

// The one child's type, code and address, once it is finished; the context goes down
// on entering.
template <class R>
void copyOperand(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    auto& self = node.attributes<R>();
    if (step == -1) {
        passToOperand<kAccessWalk>(evaluator, self, node, 0);
        return;
    }
    if (!evaluator.compiling()) return;
    const AstRecord operand = childRecord(node, 0);
    self.type = attribute(AstAttribute::type, operand);
    self.code = attribute(AstAttribute::code, operand);
    self.addressCode = addressCodeOf(operand);
}

} // namespace

// expression_primary_enumvalue: a value without storage (the child has no address).
void expression_primary_3(Evaluator& e, Parser::AstNode& n, int32_t step) {
    copyOperand<AstNode_expression_primary>(e, n, step);
}

// REF "(" expression ")"
void expression_primary_4(Evaluator& e, Parser::AstNode& n, int32_t step) {
    reference<kAccessWalk, AstNode_expression_primary>(e, n, step);
}

// expression_primary_deref: the dereferenced storage stays assignable.
void expression_primary_5(Evaluator& e, Parser::AstNode& n, int32_t step) {
    copyOperand<AstNode_expression_primary>(e, n, step);
}

// expression_primary "^": the reference's value is the address of the target, after
// the run-time test that it is not null. The test and the load carry the span of the
// dereference, so a null reference names its place.
void expression_primary_deref_0(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    auto& self = node.attributes<AstNode_expression_primary_deref>();
    if (step == -1) {
        passToOperand<kAccessWalk>(evaluator, self, node, 0);
        return;
    }
    if (!evaluator.compiling() || step != 1) return;
    const AstRecord reference = childRecord(node, 0);
    self.pointerType = attribute(AstAttribute::type, reference)->asPointer();
    // The NULL literal's type refers to nothing: there would be no type to load.
    checkSemantic(self.pointerType->target() != nullptr, "Dereferencing NULL is not possible.");
    self.type = self.pointerType->target();
    self.addressCode = attribute(AstAttribute::code, reference).concat(emitCheckNonNull(node.span()));
    self.code = self.addressCode.concat(emitLd(self.type, node.span()));
}

// identifier "#" identifier
void expression_primary_enumvalue_0(Evaluator& e, Parser::AstNode& n, int32_t step) {
    qualifiedEnumValue<AstNode_expression_primary_enumvalue>(e, n, step);
}

// expression_lhs "[" subscript_list "]": the element at the array's address plus the
// linear position times the element's size.
void expression_array_0(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    auto& self = node.attributes<AstNode_expression_array>();
    const AstRecord array = childRecord(node, 0);
    if (step == -1) {
        passToOperand<kAccessWalk>(evaluator, self, node, 0);
    } else if (step == 1) {
        const AstRecord subscripts = childRecord(node, 2);
        passToOperand<kAccessWalk>(evaluator, self, node, 2);
        if (!evaluator.compiling()) return;
        self.arrayType = attribute(AstAttribute::type, array)->asArray();
        attribute(AstAttribute::arrayType, subscripts) = self.arrayType;
    } else if (step == 3 && evaluator.compiling()) {
        TypedCode element = arrayElementValue(self.arrayType, addressCodeOf(array),
                                              attribute(AstAttribute::code, childRecord(node, 2)), node.span());
        self.type = element.type;
        self.addressCode = std::move(element.addressCode);
        self.code = std::move(element.code);
    }
}

// subscript_list_2: as many subscripts as the array has dimensions. Counted after all
// of them were compiled, so a subscript too many is reported by its own dimension.
void subscript_list_0(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    auto& self = node.attributes<AstNode_subscript_list>();
    const AstRecord subscripts = childRecord(node, 0);
    if (step == -1) {
        passToOperand<kAccessWalk>(evaluator, self, node, 0);
        if (evaluator.compiling()) attribute(AstAttribute::arrayType, subscripts) = self.arrayType;
        return;
    }
    if (!evaluator.compiling()) return;
    checkSubscriptCount(self.arrayType, attribute(AstAttribute::index, subscripts) + 1);
    self.code = attribute(AstAttribute::code, subscripts);
}

// subscript: the position in the first dimension.
void subscript_list_2_0(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    auto& self = node.attributes<AstNode_subscript_list_2>();
    if (step == -1) {
        passToOperand<kAccessWalk>(evaluator, self, node, 0);
        self.index = 0;
        return;
    }
    if (!evaluator.compiling()) return;
    self.code = subscriptPosition(self.arrayType, 0, Code(), attribute(AstAttribute::code, childRecord(node, 0)),
                                  node.span());
}

// subscript_list_2 "," subscript: the position so far times this dimension's length,
// plus the position in this dimension (row-major order).
void subscript_list_2_1(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    auto& self = node.attributes<AstNode_subscript_list_2>();
    const AstRecord earlier = childRecord(node, 0);
    if (step == -1) {
        passToOperand<kAccessWalk>(evaluator, self, node, 0);
        if (evaluator.compiling()) attribute(AstAttribute::arrayType, earlier) = self.arrayType;
        return;
    }
    if (step == 1) {
        passToOperand<kAccessWalk>(evaluator, self, node, 2);
        self.index = attribute(AstAttribute::index, earlier) + 1;
        return;
    }
    if (!evaluator.compiling() || step != 2) return;
    self.code = subscriptPosition(self.arrayType, self.index, attribute(AstAttribute::code, earlier),
                                  attribute(AstAttribute::code, childRecord(node, 2)), node.span());
}

// expression: the subscript as an address value; only what converts implicitly (the
// integer types but ULINT, enumerations, the integer literal) is accepted.
void subscript_0(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    auto& self = node.attributes<AstNode_subscript>();
    if (step == -1) {
        passToOperand<kAccessWalk>(evaluator, self, node, 0);
        return;
    }
    if (!evaluator.compiling()) return;
    const AstRecord expression = childRecord(node, 0);
    self.code = subscriptValue(attribute(AstAttribute::code, expression), attribute(AstAttribute::type, expression),
                               node.span());
}

// expression_lhs "." identifier: the member at the object's address plus its offset.
// Structures and classes share it: a class-typed variable holds its object, and a
// member of a class must be accessible from the class being compiled.
void expression_member_0(Evaluator& evaluator, Parser::AstNode& node, int32_t step) {
    auto& self = node.attributes<AstNode_expression_member>();
    if (step == -1) {
        passToOperand<kAccessWalk>(evaluator, self, node, 0);
        return;
    }
    if (!evaluator.compiling() || step != 2) return;
    const AstRecord object = childRecord(node, 0);
    self.scifType = attribute(AstAttribute::type, object)->asScif();
    TypedCode member = memberValue(self.scifType, addressCodeOf(object),
                                   toLowerCopy(attribute(AstAttribute::name, childRecord(node, 2))), self.classContext,
                                   node.span());
    self.type = member.type;
    self.addressCode = std::move(member.addressCode);
    self.code = std::move(member.code);
}

} // namespace Karsto::Eval

namespace Karsto {

namespace {

// An address constant: offsets, lengths and bounds in the address type.
Code addressConstant(int64_t value, const SourceSpan& span) { return makeIntConstant(value, typeAddr, span); }

} // namespace

TypeEnum* enumerationOf(Scope<Type>* types, const std::string& name) { return types->lookupOrFail(name)->asEnum(); }

Code enumerationValue(TypeEnum* enumeration, const std::string& name, const SourceSpan& span) {
    return enumeration->valueOrFail(name)->valueCode(span);
}

Code subscriptValue(const Code& code, Type* type, const SourceSpan& span) {
    return code.concat(emitImplicitConversion(type, typeAddr, span));
}

Code subscriptPosition(const TypeArray* array, int32_t k, const Code& earlier, const Code& subscript,
                       const SourceSpan& span) {
    // The check is emitted for constant subscripts too.
    const auto position = [&] {
        const int64_t lower = array->lowerBound(k);
        return subscript.concat(emitAssertRange(lower, array->upperBound(k), span))
            .concat(addressConstant(lower, span))
            .concat(emitSub(typeAddr, span));
    };
    if (k == 0) return position();
    // Raises "Invalid access on dimension ..." for a subscript beyond the last one.
    const int64_t length = array->dimensionLength(k);
    return earlier.concat(addressConstant(length, span))
        .concat(emitMul(typeAddr, span))
        .concat(position())
        .concat(emitAdd(typeAddr, span));
}

void checkSubscriptCount(const TypeArray* array, int32_t given) {
    checkSemantic(given == array->dimensionCount(), "Expected %d array-dimensions, but %d are given.",
                  array->dimensionCount(), given);
}

TypedCode arrayElementValue(const TypeArray* array, const Code& arrayAddress, const Code& subscripts,
                            const SourceSpan& span) {
    TypedCode element;
    element.type = array->elementType();
    element.addressCode = locationCode(arrayAddress)
                              .concat(subscripts)
                              .concat(addressConstant(element.type->size(), span))
                              .concat(emitMul(typeAddr, span))
                              .concat(emitAdd(typeAddr, span));
    element.code = element.addressCode.concat(emitLd(element.type, span));
    return element;
}

TypedCode memberValue(TypeScif* object, const Code& objectAddress, const std::string& name,
                      Type* classContext, const SourceSpan& span) {
    // An interface has methods only: no member to load. The type's text only for the
    // message: a structure's can be long.
    if (object->isInterface())
        failSemantic("Invalid access on member '%s' of interface '%s'.", name.c_str(), object->toString().c_str());
    TypedCode member;
    member.type = object->memberType(name);
    object->checkAccess(name, classContext);
    member.addressCode = locationCode(objectAddress)
                             .concat(addressConstant(object->memberOffset(name), span))
                             .concat(emitAdd(typeAddr, span));
    member.code = member.addressCode.concat(emitLd(member.type, span));
    return member;
}

} // namespace Karsto
