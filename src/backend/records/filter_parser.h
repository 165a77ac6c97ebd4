#pragma once

#include <QString>
#include <memory>
#include <stdexcept>
#include <variant>
#include <vector>

namespace backend::filter {

// A filter text that is not in the language.
class SyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Op {
    Eq,
    Neq,
    Gt,
    Gte,
    Lt,
    Lte,
    Like,
    NotLike,
    AnyEq,
    AnyNeq,
    AnyGt,
    AnyGte,
    AnyLt,
    AnyLte,
    AnyLike,
    AnyNotLike,
};
enum class Join { And, Or };

struct Operand {
    enum class Kind { Identifier, Text, Number };
    Kind kind = Kind::Identifier;
    QString text;      // identifier name or the unescaped text
    double number = 0; // Kind::Number
    QString raw;       // the number as written
};

struct Expr;
struct Comparison {
    Operand left;
    Op op = Op::Eq;
    Operand right;
};
struct Group {
    std::vector<std::pair<Join, std::unique_ptr<Expr>>> items; // the first item's join is ignored
};
struct Expr {
    std::variant<Comparison, Group> node;
};

struct Limits {
    int maxLength = 3500;
    int maxExpressions = 200;
    int maxDepth = 32;
};

// The grammar of the record API's filter parameter:
//   exprList := expr { ("&&" | "||") expr }
//   expr     := operand SIGN operand | "(" exprList ")"
// Texts in '...' or "..." unescape only a backslash before their own quote character; identifiers
// match ^[@#_]?[\w.:]*\w+$; numbers are -?\d+(\.\d+)?; whitespace is space, tab or LF; "//" starts
// a comment up to the end of the line.
Group parse(const QString& text, const Limits& limits = {});

bool isAnyOp(Op op);
Op plainOp(Op op);

} // namespace backend::filter
