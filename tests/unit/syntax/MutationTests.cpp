//===- MutationTests.cpp - Mutated inputs: no crash, hang or text change --===//
//
// A deterministic fuzzer that runs in CI: slices of the project's fixtures,
// mutated by byte flips, insertions of tokens that open or close
// constructs, deletions, truncations, duplications and nesting bombs. Every
// input must parse, terminate and print back unchanged. A watchdog thread
// aborts with the offending input if one parse takes far too long.
//
//===----------------------------------------------------------------------===//

#include "Green.h"
#include "RoundTripSupport.h"
#include "tovik/syntax/Lexer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

using namespace tovik::syntax;
using namespace tovik::syntax::testing;

namespace {

// Tokens and openers that make the parser change its mind.
const char *const Interesting[] = {
    "{",
    "}",
    "(",
    ")",
    "[",
    "]",
    "<",
    ">",
    "\"",
    "\"\"\"",
    "#\"",
    "\"#",
    "\\(",
    "#if ",
    "#if X\n",
    "#else\n",
    "#elseif Y\n",
    "#endif\n",
    "/*",
    "*/",
    "//",
    "///",
    "\n",
    "\r",
    "\r\n",
    "`",
    "@",
    "#",
    "$",
    "_",
    "\\",
    ",",
    ":",
    ";",
    ".",
    "?",
    "!",
    "&",
    "->",
    "=",
    "...",
    "#/",
    "/#",
    "/",
    "'",
    "\0",
    "\xFF",
    "\xEF\xBB\xBF",
    "let ",
    "var ",
    "func ",
    "case ",
    "default:",
    "in ",
    "where ",
    "return",
    "init",
    "{ get set }",
    "<T>",
    "some ",
    "inout ",
    "repeat ",
    "each ",
    "#available(",
    "#sourceLocation(",
    "@available(",
    "import ",
    "\xE2\x88\x9A",
    "\xCC\x81",
};
constexpr size_t NumInteresting = sizeof(Interesting) / sizeof(Interesting[0]);

const char *const Openers[] = {
    "(",        "[",       "{",  "#if X\n", "/*",   "\"\\(",
    "<",        "@a(",     "f(", "{ x in ", "[a: ", "\\.a[",
    "case .a(", "if x { ", "-",  "!",       "&"};
constexpr size_t NumOpeners = sizeof(Openers) / sizeof(Openers[0]);

class Mutator {
public:
  Mutator(std::vector<std::string> Sources, uint32_t Seed)
      : Sources(std::move(Sources)), Rng(Seed) {}

  std::string next() {
    const std::string &Src = Sources[pick(Sources.size())];
    size_t Len = 16 + pick(384);
    size_t Begin = Src.size() > Len ? pick(Src.size() - Len) : 0;
    std::string S = Src.substr(Begin, Len);
    for (size_t N = 1 + pick(4); N; --N)
      mutate(S);
    return S;
  }

private:
  size_t pick(size_t N) { return N ? Rng() % N : 0; }
  std::string interesting() {
    const char *T = Interesting[pick(NumInteresting)];
    // The NUL entry is one byte long.
    return *T ? std::string(T) : std::string(1, '\0');
  }

  void mutate(std::string &S) {
    size_t At = pick(S.size() + 1);
    switch (pick(7)) {
    case 0: // flip bits of one byte
      if (!S.empty())
        S[pick(S.size())] ^= char(1u << pick(8));
      break;
    case 1:
    case 2: // insert a token
      S.insert(At, interesting());
      break;
    case 3: // delete a range
      S.erase(At, 1 + pick(16));
      break;
    case 4: // truncate
      S.resize(At);
      break;
    case 5: { // duplicate a range
      std::string Piece = S.substr(At, 1 + pick(32));
      S.insert(pick(S.size() + 1), Piece);
      break;
    }
    default: { // nesting bomb
      std::string Bomb;
      const char *Open = Openers[pick(NumOpeners)];
      for (size_t N = 20 + pick(300); N; --N)
        Bomb += Open;
      S.insert(At, Bomb);
      break;
    }
    }
  }

  std::vector<std::string> Sources;
  std::mt19937 Rng;
};

/// Aborts the process with the input when one parse exceeds the limit: a
/// hang would otherwise only show as a test timeout without its input.
class Watchdog {
public:
  explicit Watchdog(std::chrono::seconds Limit) : Limit(Limit) {
    Thread = std::thread([this] { run(); });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> L(M);
      Done = true;
    }
    CV.notify_all();
    Thread.join();
  }
  void start(const std::string *Input, uint64_t Index) {
    std::lock_guard<std::mutex> L(M);
    Current = Input;
    CurrentIndex = Index;
    Started = std::chrono::steady_clock::now();
  }
  void stop() {
    std::lock_guard<std::mutex> L(M);
    Current = nullptr;
  }

private:
  void run() {
    std::unique_lock<std::mutex> L(M);
    while (!Done) {
      CV.wait_for(L, std::chrono::seconds(1));
      if (Current && std::chrono::steady_clock::now() - Started > Limit) {
        const char *Dir = getenv("TMPDIR");
        std::string Path = std::string(Dir ? Dir : "/tmp") +
                           "/tovik-syntax-hang-" +
                           std::to_string(CurrentIndex) + ".tovik";
        if (FILE *F = fopen(Path.c_str(), "wb")) {
          fwrite(Current->data(), 1, Current->size(), F);
          fclose(F);
        }
        fprintf(stderr,
                "mutation input #%llu did not finish within %llds; saved "
                "to %s\n  \"%s\"\n",
                (unsigned long long)CurrentIndex, (long long)Limit.count(),
                Path.c_str(), excerpt(*Current, 0, 200).c_str());
        fflush(stderr);
        std::abort();
      }
    }
  }

  std::chrono::seconds Limit;
  std::mutex M;
  std::condition_variable CV;
  bool Done = false;
  const std::string *Current = nullptr;
  uint64_t CurrentIndex = 0;
  std::chrono::steady_clock::time_point Started;
  std::thread Thread;
};

std::vector<std::string> mutationSources() {
  std::vector<std::string> Sources;
  for (ProjectInput &In : projectInputs())
    if (!In.Bytes.empty())
      Sources.push_back(std::move(In.Bytes));
  return Sources;
}

TEST(Mutation, HundredThousandMutatedSlices) {
  std::vector<std::string> Sources = mutationSources();
  ASSERT_FALSE(Sources.empty()) << "no fixture found to mutate";
  size_t NumSources = Sources.size();
  Mutator Mut(std::move(Sources), 0x70f1c);
  Watchdog Dog(std::chrono::seconds(60));
  constexpr uint64_t Count = 100000;
  size_t Bytes = 0, WithErrors = 0;
  auto Begin = std::chrono::steady_clock::now();
  for (uint64_t I = 0; I < Count; ++I) {
    std::string Input = Mut.next();
    Bytes += Input.size();
    Dog.start(&Input, I);
    SourceFileSyntax File = Parser::parse(Input);
    std::string Printed = File.description();
    Dog.stop();
    WithErrors += File.hasError();
    ASSERT_TRUE(sameBytes(Input, Printed,
                          "mutation input #" + std::to_string(I) + " \"" +
                              excerpt(Input, 0, 120) + "\""));
  }
  double Secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - Begin)
          .count();
  printf("%llu inputs from %zu sources, %zu bytes, %zu with errors, %.1f s\n",
         (unsigned long long)Count, NumSources, Bytes, WithErrors, Secs);
  // Mutations must mostly break the slices, or the test exercises nothing
  // but the happy path.
  EXPECT_GT(WithErrors, Count / 2);
}

/// Why two token lists differ, or "" when they do not.
std::string tokenDifference(const std::vector<LexedToken> &Want,
                            const LexedToken *Got, size_t GotSize) {
  for (size_t I = 0; I != std::min(Want.size(), GotSize); ++I) {
    const LexedToken &W = Want[I], &G = Got[I];
    if (W.Offset != G.Offset || W.LeadLen != G.LeadLen ||
        W.TextLen != G.TextLen || W.Kind != G.Kind || W.KW != G.KW ||
        W.Flags != G.Flags)
      return "token " + std::to_string(I) + " at offset " +
             std::to_string(W.Offset) + ": kind " +
             std::string(tokenKindName(W.Kind)) + " vs " +
             std::string(tokenKindName(G.Kind)) + ", lead " +
             std::to_string(W.LeadLen) + " vs " + std::to_string(G.LeadLen) +
             ", text " + std::to_string(W.TextLen) + " vs " +
             std::to_string(G.TextLen) + ", flags " + std::to_string(W.Flags) +
             " vs " + std::to_string(G.Flags);
  }
  if (Want.size() != GotSize)
    return std::to_string(Want.size()) + " tokens vs " +
           std::to_string(GotSize);
  return "";
}

// The lexer takes common tokens through a fast loop that stops short of the
// end of the buffer: on the project's inputs and on mutated slices, its
// tokens must be those of the general path, whole and streamed.
TEST(Mutation, LexerFastPathMatchesGeneralPath) {
  std::vector<std::string> Sources = mutationSources();
  ASSERT_FALSE(Sources.empty()) << "no fixture found to mutate";
  auto Check = [](const std::string &Input, const std::string &What) {
    std::vector<LexedToken> Want = detail::lexGeneralPath(Input);
    LexedTokens Got = lex(Input);
    std::string Diff = tokenDifference(Want, Got.begin(), Got.size());
    if (Diff.empty()) {
      std::vector<LexedToken> Streamed;
      Lexer L(Input);
      for (LexedToken T; L.next(T);)
        Streamed.push_back(T);
      Diff = tokenDifference(Want, Streamed.data(), Streamed.size());
      if (!Diff.empty())
        Diff = "streamed: " + Diff;
    }
    EXPECT_EQ(Diff, "") << What << " \"" << excerpt(Input, 0, 120) << "\"";
    return Diff.empty();
  };
  for (const std::string &S : Sources)
    Check(S, "project input");
  Mutator Mut(std::move(Sources), 0x1e7e5);
  for (uint64_t I = 0; I < 100000; ++I)
    if (!Check(Mut.next(), "mutation input #" + std::to_string(I)))
      break;
}

// Deep nesting far beyond any sensible depth must neither overflow the
// stack nor lose bytes.
TEST(Mutation, NestingBombs) {
  for (const char *Open : Openers) {
    std::string Input = "public func f() {\n  let x = ";
    for (int I = 0; I < 20000; ++I)
      Input += Open;
    Input += "\n}\npublic func g()\n";
    SourceFileSyntax File = Parser::parse(Input);
    EXPECT_TRUE(sameBytes(Input, File.description(),
                          std::string("bomb of \"") + excerpt(Open, 0) + "\""));
    EXPECT_TRUE(File.hasError()) << Open;
  }
  // Balanced and deep: closes again.
  std::string Balanced = "let x = ";
  for (int I = 0; I < 5000; ++I)
    Balanced += "[(";
  for (int I = 0; I < 5000; ++I)
    Balanced += ")]";
  EXPECT_TRUE(sameBytes(Balanced, Parser::parse(Balanced).description(),
                        "balanced nesting"));
}

} // namespace
