#include "filter_parser.h"

#include <QRegularExpression>

namespace backend::filter {

namespace {

enum class TokenKind { Identifier, Text, Number, Sign, Join, Open, Close, End };

struct Token {
    TokenKind kind = TokenKind::End;
    QString text;
};

bool isIdentifierStart(QChar c) {
    return c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('@') || c == QLatin1Char('#');
}

bool isIdentifierPart(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.') || c == QLatin1Char(':');
}

class Scanner {
public:
    explicit Scanner(const QString& text)
        : m_text(text) {}

    Token next() {
        skipSpaceAndComments();
        if (m_pos >= m_text.size())
            return {TokenKind::End, QString()};
        const QChar c = m_text[m_pos];
        if (c == QLatin1Char('('))
            return single(TokenKind::Open);
        if (c == QLatin1Char(')'))
            return single(TokenKind::Close);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"'))
            return text(c);
        if (c.isDigit() ||
            (c == QLatin1Char('-') && m_pos + 1 < m_text.size() && m_text[m_pos + 1].isDigit()))
            return number();
        if (isIdentifierStart(c))
            return identifier();
        if (c == QLatin1Char('&') || c == QLatin1Char('|'))
            return join();
        if (QStringLiteral("=!<>~?").contains(c))
            return sign();
        throw SyntaxError("unexpected character");
    }

private:
    Token single(TokenKind kind) {
        ++m_pos;
        return {kind, QString()};
    }

    void skipSpaceAndComments() {
        while (m_pos < m_text.size()) {
            const QChar c = m_text[m_pos];
            if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
                ++m_pos;
            } else if (c == QLatin1Char('/') && m_pos + 1 < m_text.size() &&
                       m_text[m_pos + 1] == QLatin1Char('/')) {
                while (m_pos < m_text.size() && m_text[m_pos] != QLatin1Char('\n'))
                    ++m_pos;
            } else {
                break;
            }
        }
    }

    Token text(QChar quote) {
        QString value;
        ++m_pos;
        while (m_pos < m_text.size()) {
            const QChar c = m_text[m_pos];
            if (c == QLatin1Char('\\') && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == quote) {
                value.append(quote);
                m_pos += 2;
                continue;
            }
            if (c == quote) {
                ++m_pos;
                return {TokenKind::Text, value};
            }
            value.append(c);
            ++m_pos;
        }
        throw SyntaxError("unterminated text");
    }

    Token number() {
        const qsizetype start = m_pos;
        if (m_text[m_pos] == QLatin1Char('-'))
            ++m_pos;
        while (m_pos < m_text.size() && m_text[m_pos].isDigit())
            ++m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == QLatin1Char('.')) {
            ++m_pos;
            const qsizetype fraction = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos].isDigit())
                ++m_pos;
            if (m_pos == fraction)
                throw SyntaxError("invalid number");
        }
        if (m_pos < m_text.size() && isIdentifierPart(m_text[m_pos]))
            throw SyntaxError("invalid number");
        return {TokenKind::Number, m_text.mid(start, m_pos - start)};
    }

    Token identifier() {
        const qsizetype start = m_pos;
        ++m_pos;
        while (m_pos < m_text.size() && isIdentifierPart(m_text[m_pos]))
            ++m_pos;
        const QString name = m_text.mid(start, m_pos - start);
        static const QRegularExpression shape(QStringLiteral("^[@#_]?[\\w.:]*\\w+$"),
                                              QRegularExpression::UseUnicodePropertiesOption);
        if (!shape.match(name).hasMatch())
            throw SyntaxError("invalid identifier");
        return {TokenKind::Identifier, name};
    }

    Token join() {
        const QChar c = m_text[m_pos];
        if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == c) {
            m_pos += 2;
            return {TokenKind::Join, QString(2, c)};
        }
        throw SyntaxError("invalid join operator");
    }

    Token sign() {
        static const QStringList signs{
            QStringLiteral("?!="), QStringLiteral("?>="), QStringLiteral("?<="), QStringLiteral("?!~"),
            QStringLiteral("!="),  QStringLiteral(">="),  QStringLiteral("<="),  QStringLiteral("!~"),
            QStringLiteral("?="),  QStringLiteral("?>"),  QStringLiteral("?<"),  QStringLiteral("?~"),
            QStringLiteral("="),   QStringLiteral(">"),   QStringLiteral("<"),   QStringLiteral("~")};
        for (const QString& s : signs) {
            if (QStringView(m_text).mid(m_pos).startsWith(s)) {
                m_pos += s.size();
                return {TokenKind::Sign, s};
            }
        }
        throw SyntaxError("invalid operator");
    }

    const QString& m_text;
    qsizetype m_pos = 0;
};

Op opFromSign(const QString& s) {
    static const QList<QPair<QString, Op>> table{
        {QStringLiteral("="), Op::Eq},       {QStringLiteral("!="), Op::Neq},
        {QStringLiteral(">"), Op::Gt},       {QStringLiteral(">="), Op::Gte},
        {QStringLiteral("<"), Op::Lt},       {QStringLiteral("<="), Op::Lte},
        {QStringLiteral("~"), Op::Like},     {QStringLiteral("!~"), Op::NotLike},
        {QStringLiteral("?="), Op::AnyEq},   {QStringLiteral("?!="), Op::AnyNeq},
        {QStringLiteral("?>"), Op::AnyGt},   {QStringLiteral("?>="), Op::AnyGte},
        {QStringLiteral("?<"), Op::AnyLt},   {QStringLiteral("?<="), Op::AnyLte},
        {QStringLiteral("?~"), Op::AnyLike}, {QStringLiteral("?!~"), Op::AnyNotLike}};
    for (const auto& [sign, op] : table) {
        if (sign == s)
            return op;
    }
    throw SyntaxError("invalid operator");
}

class Parser {
public:
    Parser(const QString& text, const Limits& limits)
        : m_scanner(text)
        , m_limits(limits) {
        advance();
    }

    Group parseAll() {
        Group g = parseList(0);
        if (m_token.kind != TokenKind::End)
            throw SyntaxError("unexpected token");
        return g;
    }

private:
    void advance() { m_token = m_scanner.next(); }

    Group parseList(int depth) {
        if (depth > m_limits.maxDepth)
            throw SyntaxError("too deeply nested");
        Group g;
        Join join = Join::And;
        for (;;) {
            g.items.emplace_back(join, std::make_unique<Expr>(parseExpr(depth)));
            if (m_token.kind != TokenKind::Join)
                break;
            join = m_token.text == QLatin1String("&&") ? Join::And : Join::Or;
            advance();
        }
        return g;
    }

    Expr parseExpr(int depth) {
        if (m_token.kind == TokenKind::Open) {
            advance();
            Group inner = parseList(depth + 1);
            if (m_token.kind != TokenKind::Close)
                throw SyntaxError("missing closing parenthesis");
            advance();
            return Expr{std::move(inner)};
        }
        if (++m_expressions > m_limits.maxExpressions)
            throw SyntaxError("too many expressions");
        Comparison c;
        c.left = parseOperand();
        if (m_token.kind != TokenKind::Sign)
            throw SyntaxError("expected an operator");
        c.op = opFromSign(m_token.text);
        advance();
        c.right = parseOperand();
        return Expr{std::move(c)};
    }

    Operand parseOperand() {
        Operand o;
        switch (m_token.kind) {
        case TokenKind::Identifier:
            o.kind = Operand::Kind::Identifier;
            o.text = m_token.text;
            break;
        case TokenKind::Text:
            o.kind = Operand::Kind::Text;
            o.text = m_token.text;
            break;
        case TokenKind::Number: {
            o.kind = Operand::Kind::Number;
            o.raw = m_token.text;
            bool ok = false;
            o.number = m_token.text.toDouble(&ok);
            if (!ok)
                throw SyntaxError("invalid number");
            break;
        }
        default:
            throw SyntaxError("expected an operand");
        }
        advance();
        return o;
    }

    Scanner m_scanner;
    const Limits& m_limits;
    Token m_token;
    int m_expressions = 0;
};

} // namespace

Group parse(const QString& text, const Limits& limits) {
    if (text.size() > limits.maxLength)
        throw SyntaxError("filter too long");
    Parser parser(text, limits);
    return parser.parseAll();
}

bool isAnyOp(Op op) {
    return static_cast<int>(op) >= static_cast<int>(Op::AnyEq);
}

Op plainOp(Op op) {
    if (!isAnyOp(op))
        return op;
    return static_cast<Op>(static_cast<int>(op) - static_cast<int>(Op::AnyEq));
}

} // namespace backend::filter
