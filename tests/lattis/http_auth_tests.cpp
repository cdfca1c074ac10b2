/*
 * Takes digest authentication through its exchange without a network: requests and answers are
 * plain structs, and a Python model computes or checks the digests independently. An empty result
 * from check_request means the request passes; otherwise it holds the 401 with new challenges. The
 * server keeps its nonce and count between calls, so one server object stands for one connection
 * and the order of requests matters. A client must adopt a challenge through handle_challenge
 * before make_auth_field can sign, and its count starts at 1 for each adopted nonce.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http_auth.h"
#include "support/python_oracle.h"

using namespace lattis::net_utils::http;

namespace {

// The server and client tests share this login, and the lines sent to the model repeat its name
// and password as literals, so both must change together.
const login LOGIN("alice", "s3cret");

// Deterministic random bytes: the counter's bytes, so every nonce differs.
random_generator counting_random() {
  // The counter sits behind a shared pointer so that copies of the generator go on from the same
  // place instead of repeating bytes. It wraps to 0 after 255, and each call of counting_random
  // starts a new one at 0.
  auto next = std::make_shared<std::uint8_t>(0);
  return [next](std::size_t count, std::uint8_t* out) {
    for (std::size_t i = 0; i < count; ++i) out[i] = (*next)++;
  };
}

// An empty authorization adds no field at all, which is how a client's first request looks. The
// name is in lower case here while the client produces "Authorization", so the server has to find
// it in this spelling.
http_request_info request_with(const std::string& authorization, const std::string& method = "POST") {
  http_request_info request;
  request.m_method_text = method;
  request.m_URI = "/json_rpc";
  if (!authorization.empty()) request.m_header_info.m_other_fields.emplace_back("authorization", authorization);
  return request;
}

// Uses at(), so an answer with too few fields throws and fails the test instead of reading past
// the end.
std::string field_value(const http_response_info& response, std::size_t index) {
  return response.m_extra_fields.at(index).second;
}

// The nonce and stale flag of the first challenge of a 401 answer.
std::pair<std::string, std::string> nonce_and_stale(const http_response_info& response) {
  const std::string value = field_value(response, 0);
  const auto message = auth_message::parse(value);
  // Throws because the ASSERT macros return without a value and so cannot be used in a function
  // that returns a pair.
  if (!message) throw std::runtime_error("challenge does not parse: " + value);
  return {std::string(message->nonce), std::string(message->stale)};
}

// The 401 answer as a client reads it: the challenges among the other fields.
http_response_info as_received(const http_response_info& sent) {
  http_response_info received = sent;
  received.m_header_info.m_other_fields = sent.m_extra_fields;
  return received;
}

// Joins the parts into one input line for the model. A tab is put in only once out holds text, so
// the first part must not be empty: {"", "a"} would give one column. Later empty parts keep their
// column, as {"a", "", "b"} gives two tabs in a row.
std::string tab_joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "\t") + p;
  return out;
}

// The server's first nonce on a fresh connection.
std::string first_nonce(http_server_digest_auth& server) {
  const auto refused = server.check_request(request_with(""));
  return nonce_and_stale(*refused).first;
}

}  // namespace

// The table fixes how strict the parser is: a single malformed, unquoted or unknown parameter
// rejects the whole field. Names and the leading word ignore case, and nc needs exactly eight
// digits, so seven and nine both fail.
TEST(HttpDigestParse, Grammar) {
  struct Case {
    const char* text;
    bool parses;
  };
  const Case cases[] = {
      {"Digest username=\"a\"", true},
      {"  dIgEsT\tusername = \"a\" ,\nrealm=\"r\"  ", true},
      {"Digestusername=\"a\"", true},  // nothing needed between the word and a name
      {"Digest algorithm=MD5-sess,qop=\"auth,auth-int\",stale=TRUE", true},
      {"Digest nc=0000000a,response=\"0aFF\"", true},
      {"Digest domain=\"/x\",nonce=\"n\"", true},
      {"Digest uri=\"a\\\"b\"", true},  // an escaped quote stays in the value
      {"Digest", false},
      {"Digest ", false},
      {"Basic username=\"a\"", false},
      {"Digest username=\"a\",", false},
      {"Digest username=\"a\" realm=\"r\"", false},
      {"Digest charset=UTF-8", false},
      {"Digest username=\"\"", false},
      {"Digest username=a", false},
      {"Digest username=\"a\\\"", false},  // a value cannot end in a backslash
      {"Digest username=\"caf\xc3\xa9\"", false},
      {"Digest nc=0000001", false},
      {"Digest nc=000000001", false},
      {"Digest nc=\"00000001\"", false},
      {"Digest response=\"abc\"", false},
      {"Digest response=\"\"", false},
      {"Digest algorithm=", false},
      {"Digest algorithm=a/b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(auth_message::parse(c.text).has_value(), c.parses) << c.text;

  // A repeated name takes the later value, whatever its case, so realm is "two". The escaped quote
  // keeps its backslash in uri, and a parameter that was not sent reads as empty.
  const auto m = auth_message::parse("Digest realm=\"one\",REALM=\"two\",uri=\"a\\\"b\",qop=auth");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->realm, "two");
  EXPECT_EQ(m->uri, "a\\\"b");
  EXPECT_EQ(m->qop, "auth");
  EXPECT_TRUE(m->nonce.empty());
}

TEST(HttpDigestServer, ChallengeFormAgainstModel) {
  http_server_digest_auth server(LOGIN, counting_random());
  const auto refused = server.check_request(request_with(""));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->m_status_code, 401);
  EXPECT_EQ(refused->m_status_text, "Unauthorized");
  EXPECT_EQ(refused->m_mime_type, "text/html");
  EXPECT_EQ(refused->m_body,
            "<html><head><title>Unauthorized Access</title></head><body><h1>401 Unauthorized</h1></body></html>");
  // Two challenges go out, plain MD5 first and MD5-sess second, so helpers that read field 0 get
  // the MD5 one.
  ASSERT_EQ(refused->m_extra_fields.size(), 2u);
  EXPECT_EQ(refused->m_extra_fields[0].first, "WWW-authenticate");
  // Counting bytes 0..15 give this nonce.
  EXPECT_EQ(field_value(*refused, 0),
            "Digest qop=\"auth\",algorithm=MD5,realm=\"eoeqhr-drj\",nonce=\"AAECAwQFBgcICQoLDA0ODw==\",stale=false");
  // The model reads both challenges on its own and decodes the nonce: 24 base64 characters ending
  // in "==" are the 16 random bytes.
  const auto model = test_support::run_python_script_on_lines(
      "http_digest_model.py", {field_value(*refused, 0), field_value(*refused, 1)}, {"challenge"});
  EXPECT_EQ(model, (std::vector<std::string>{
                       "qop=auth algorithm=MD5 realm=eoeqhr-drj nonce-bytes=16 stale=false",
                       "qop=auth algorithm=MD5-sess realm=eoeqhr-drj nonce-bytes=16 stale=false"}));
}

TEST(HttpDigestServer, AnswersComputedByTheModel) {
  // These fields say what the model signs, while the request itself goes out as POST. That is why
  // signing GET is refused. The realm is signed but not sent, unless extra adds one.
  struct Case {
    std::string name;
    std::string user, realm, method_for_digest, qop, algorithm, nc, extra;
    bool upper;
    bool passes;
    std::string stale;  // of the refusal
  };
  // The row with realm="x" passes because the digest was made with the server's own realm, so the
  // realm a client names does not decide the outcome. An unknown suffix as in MD5x still counts as
  // MD5, but SHA-256 and auth-int are refused.
  const std::vector<Case> cases = {
      {"md5 auth", "alice", "eoeqhr-drj", "POST", "auth", "MD5", "00000001", "", false, true, ""},
      {"md5 no algorithm", "alice", "eoeqhr-drj", "POST", "auth", "", "00000001", "", false, true, ""},
      {"md5-sess", "alice", "eoeqhr-drj", "POST", "auth", "MD5-sess", "00000001", "", false, true, ""},
      {"md5-SESS", "alice", "eoeqhr-drj", "POST", "auth", "md5-SESS", "00000001", "", false, true, ""},
      {"MD5x is plain MD5", "alice", "eoeqhr-drj", "POST", "auth", "MD5x", "00000001", "", false, true, ""},
      {"no qop", "alice", "eoeqhr-drj", "POST", "", "MD5", "", "", false, true, ""},
      {"uppercase digest", "alice", "eoeqhr-drj", "POST", "auth", "MD5", "00000001", "", true, true, ""},
      {"any first nc", "alice", "eoeqhr-drj", "POST", "auth", "MD5", "0000abcd", "", false, true, ""},
      {"realm named differently", "alice", "eoeqhr-drj", "POST", "auth", "MD5", "00000001", ",realm=\"x\"", false,
       true, ""},
      {"wrong user", "bob", "eoeqhr-drj", "POST", "auth", "MD5", "00000001", "", false, false, "false"},
      {"wrong realm in digest", "alice", "other", "POST", "auth", "MD5", "00000001", "", false, false, "false"},
      {"wrong method", "alice", "eoeqhr-drj", "GET", "auth", "MD5", "00000001", "", false, false, "false"},
      {"sha-256", "alice", "eoeqhr-drj", "POST", "auth", "SHA-256", "00000001", "", false, false, "false"},
      {"auth-int", "alice", "eoeqhr-drj", "POST", "auth-int", "MD5", "00000001", "", false, false, "false"},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases)
    lines.push_back(tab_joined({c.user, "s3cret", c.realm, c.method_for_digest, "/json_rpc", "NONCE", c.nc,
                                "Y25vbmNl", c.qop, c.algorithm}));
  // The model's answers name the nonce "NONCE"; each case runs on a server
  // whose nonce is then substituted, so the model is asked per nonce.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    http_server_digest_auth server(LOGIN, counting_random());
    const std::string nonce = first_nonce(server);
    std::string line = lines[i];
    // Replaces the five letters of the placeholder. No earlier column contains them, so the first
    // match is the nonce column.
    line.replace(line.find("NONCE"), 5, nonce);
    std::string digest = test_support::run_python_script_on_lines("http_digest_model.py", {line}, {"respond"}).at(0);
    if (c.upper)
      for (char& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string value = "Digest username=\"" + c.user + "\",nonce=\"" + nonce + "\",uri=\"/json_rpc\",response=\"" +
                        digest + "\",cnonce=\"Y25vbmNl\"" + c.extra;
    if (!c.algorithm.empty()) value += ",algorithm=" + c.algorithm;
    // nc belongs to qop and is left out with it, which gives the older form of answer whose digest
    // covers neither nc nor cnonce.
    if (!c.qop.empty()) value += ",qop=" + c.qop + ",nc=" + c.nc;
    const auto result = server.check_request(request_with(value));
    // No result means the request was let through, hence the negation.
    EXPECT_EQ(!result.has_value(), c.passes) << c.name;
    if (result) {
      EXPECT_EQ(nonce_and_stale(*result).second, c.stale) << c.name;
    }
  }
}

TEST(HttpDigestServer, ResponseLengthsAndCounts) {
  // An MD5 digest has 32 hex digits, so these are one byte short and one byte long. Both must be
  // refused as wrong answers, with stale=false, rather than compared over part of their length.
  for (std::size_t digits : {30u, 34u}) {
    http_server_digest_auth server(LOGIN, counting_random());
    const std::string nonce = first_nonce(server);
    const auto refused = server.check_request(request_with("Digest username=\"alice\",nonce=\"" + nonce +
                                                           "\",uri=\"/\",response=\"" + std::string(digits, 'a') +
                                                           "\",qop=auth,nc=00000001,cnonce=\"c\""));
    ASSERT_TRUE(refused) << digits;
    EXPECT_EQ(nonce_and_stale(*refused).second, "false") << digits;
  }

  // An answer without qop passes only as the first request under a nonce.
  http_server_digest_auth server(LOGIN, counting_random());
  // Without qop there is no count to tell a repeat from a new request. The same value is therefore
  // sent twice: the first passes, and the second comes back with stale=true although its digest is
  // still right.
  const std::string nonce = first_nonce(server);
  const std::string line = tab_joined({"alice", "s3cret", "eoeqhr-drj", "GET", "/", nonce, "", "", "", "MD5"});
  const std::string digest = test_support::run_python_script_on_lines("http_digest_model.py", {line}, {"respond"}).at(0);
  const std::string value = "Digest username=\"alice\",nonce=\"" + nonce + "\",uri=\"/\",response=\"" + digest + "\"";
  EXPECT_FALSE(server.check_request(request_with(value, "GET")));
  const auto second = server.check_request(request_with(value, "GET"));
  ASSERT_TRUE(second);
  EXPECT_EQ(nonce_and_stale(*second).second, "true");
}

TEST(HttpDigestServer, EmptyUserNeverPasses) {
  http_server_digest_auth server(login("", "pw"), counting_random());
  const std::string nonce = first_nonce(server);
  // The parser refuses an empty username, so this field fails even though it names the server's
  // current nonce and the configured user is empty too.
  const auto refused = server.check_request(request_with("Digest username=\"\",nonce=\"" + nonce + "\""));
  EXPECT_TRUE(refused);
}

TEST(HttpDigestServer, NonceLessAnswerIsNotReplayable) {
  // A correct answer without a nonce, as a fresh connection (no nonce issued
  // yet) would otherwise accept from anyone who captured it once.
  const std::string line = tab_joined({"alice", "s3cret", "eoeqhr-drj", "GET", "/", "", "", "", "", "MD5"});
  const std::string digest = test_support::run_python_script_on_lines("http_digest_model.py", {line}, {"respond"}).at(0);
  http_server_digest_auth server(LOGIN, counting_random());
  const auto refused =
      server.check_request(request_with("Digest username=\"alice\",uri=\"/\",response=\"" + digest + "\"", "GET"));
  ASSERT_TRUE(refused);
  // Stale is true here, where a wrong login gives false: the client is told to try again with the
  // new nonce, not that its password is bad.
  EXPECT_EQ(nonce_and_stale(*refused).second, "true");
}

TEST(HttpDigestExchange, ClientAndServerAgreeAndTheModelChecksTheClient) {
  http_server_digest_auth server(LOGIN, counting_random());
  http_client_auth client(LOGIN);
  EXPECT_FALSE(client.make_auth_field("GET", "/"));  // nothing adopted yet

  const auto challenge = server.check_request(request_with("", "GET"));
  ASSERT_TRUE(challenge);
  // The answer must pass through as_received first, since the server writes its challenges to
  // m_extra_fields and the client looks for them in m_other_fields.
  ASSERT_EQ(client.handle_challenge(as_received(*challenge)), http_client_auth::accepted);

  std::vector<std::string> fields;
  for (int i = 0; i < 3; ++i) {
    const auto field = client.make_auth_field("GET", "/get_info");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->first, "Authorization");
    EXPECT_FALSE(server.check_request(request_with(field->second, "GET"))) << i;
    // The whole header goes last on the line, so the text after the last tab is the header again;
    // the replay further down gets it that way.
    fields.push_back(tab_joined({"alice", "s3cret", "GET", "/get_info", field->second}));
  }
  const auto model = test_support::run_python_script_on_lines("http_digest_model.py", fields, {"verify"});
  EXPECT_EQ(model, (std::vector<std::string>{"ok nc=00000001", "ok nc=00000002", "ok nc=00000003"}));

  // Repeating a count ends the nonce with stale=true; the client adopts the
  // new one and starts again at 1.
  const std::string repeated = fields.back().substr(fields.back().rfind('\t') + 1);
  // This sends the third header, nc=00000003, once more. The server accepts a count only if it has
  // not been used, so a correct digest does not help.
  const auto stale = server.check_request(request_with(repeated, "GET"));
  ASSERT_TRUE(stale);
  EXPECT_EQ(nonce_and_stale(*stale).second, "true");
  ASSERT_EQ(client.handle_challenge(as_received(*stale)), http_client_auth::accepted);
  const auto again = client.make_auth_field("GET", "/");
  ASSERT_TRUE(again);
  EXPECT_NE(again->second.find("nc=00000001"), std::string::npos);
  EXPECT_FALSE(server.check_request(request_with(again->second, "GET")));
}

TEST(HttpDigestExchange, ReconnectionGivesStaleAndRecovers) {
  http_server_digest_auth first(LOGIN, counting_random());
  http_client_auth client(LOGIN);
  ASSERT_EQ(client.handle_challenge(as_received(*first.check_request(request_with("")))), http_client_auth::accepted);
  const auto field = client.make_auth_field("POST", "/json_rpc");
  ASSERT_FALSE(first.check_request(request_with(field->second)));

  http_server_digest_auth second(LOGIN, counting_random());  // a new connection
  // The client knows nothing of the new connection and signs with count 2 under the old nonce. The
  // second server has issued no nonce yet, so it answers stale=true and not a refusal of the
  // login, which lets the client recover without asking for a password.
  const auto field2 = client.make_auth_field("POST", "/json_rpc");
  const auto stale = second.check_request(request_with(field2->second));
  ASSERT_TRUE(stale);
  EXPECT_EQ(nonce_and_stale(*stale).second, "true");
  ASSERT_EQ(client.handle_challenge(as_received(*stale)), http_client_auth::accepted);
  EXPECT_FALSE(second.check_request(request_with(client.make_auth_field("POST", "/json_rpc")->second)));
}

TEST(HttpDigestExchange, WrongPasswordIsBadCredentials) {
  http_server_digest_auth server(LOGIN, counting_random());
  http_client_auth client(login("alice", "wrong"));
  // Accepting a challenge says nothing about the password. Only the next 401, which has
  // stale=false after an answer was sent, shows that the login is wrong.
  ASSERT_EQ(client.handle_challenge(as_received(*server.check_request(request_with("")))), http_client_auth::accepted);
  const auto refused = server.check_request(request_with(client.make_auth_field("POST", "/")->second));
  ASSERT_TRUE(refused);
  EXPECT_EQ(client.handle_challenge(as_received(*refused)), http_client_auth::bad_credentials);
  // After bad credentials the client signs nothing more, and offering it the same challenge again
  // does not bring it back, so a caller cannot loop on a wrong password.
  EXPECT_FALSE(client.make_auth_field("POST", "/"));
  EXPECT_EQ(client.handle_challenge(as_received(*refused)), http_client_auth::bad_credentials);
}

// The client needs a challenge that parses, offers auth in qop and uses MD5, named or left out.
// MD5-sess alone is refused although the server offers it, and is skipped when MD5 follows. Of two
// usable challenges the first wins, so the nonce is "a" and not "b".
TEST(HttpDigestClient, ChallengeChoice) {
  struct Case {
    std::vector<std::string> challenges;
    http_client_auth::challenge_status status;
    std::string nonce;
  };
  const std::vector<Case> cases = {
      {{"Digest qop=\"auth\",algorithm=MD5-sess,realm=\"r\",nonce=\"s\""}, http_client_auth::bad_challenge, ""},
      {{"Digest qop=\"auth-int\",algorithm=MD5,realm=\"r\",nonce=\"n\""}, http_client_auth::bad_challenge, ""},
      {{"Digest algorithm=MD5,realm=\"r\",nonce=\"n\""}, http_client_auth::bad_challenge, ""},
      {{"Digest charset=UTF-8,qop=\"auth\",nonce=\"n\""}, http_client_auth::bad_challenge, ""},
      {{"Digest qop=\"auth\",algorithm=MD5-sess,realm=\"r\",nonce=\"s\"",
        "Digest qop=\"auth\",algorithm=MD5,realm=\"r\",nonce=\"m\""},
       http_client_auth::accepted, "m"},
      {{"Digest qop=\"auth-int, auth\",realm=\"r\",nonce=\"q\""}, http_client_auth::accepted, "q"},
      {{"Digest qop=\"auth\",realm=\"r\",nonce=\"a\"", "Digest qop=\"auth\",realm=\"r\",nonce=\"b\""},
       http_client_auth::accepted, "a"},
  };
  for (const Case& c : cases) {
    http_client_auth client(LOGIN);
    http_response_info response;
    for (const std::string& value : c.challenges) response.m_header_info.m_other_fields.emplace_back("Www-Authenticate", value);
    EXPECT_EQ(client.handle_challenge(response), c.status) << c.challenges[0];
    // The session must exist even after a bad challenge, and its nonce is then empty because
    // nothing was adopted.
    EXPECT_EQ(client.current_session()->server.nonce, c.nonce) << c.challenges[0];
  }
}

TEST(HttpDigestClient, FieldLayoutAndOpaque) {
  http_client_auth client(LOGIN);
  http_response_info response;
  response.m_header_info.m_other_fields.emplace_back(
      "WWW-authenticate", "Digest qop=\"auth\",realm=\"r\",nonce=\"n\",opaque=\"op\"");
  ASSERT_EQ(client.handle_challenge(response), http_client_auth::accepted);
  const std::string value = client.make_auth_field("GET", "/x")->second;
  const auto model = test_support::run_python_script_on_lines(
      "http_digest_model.py", {tab_joined({"alice", "s3cret", "GET", "/x", value})}, {"verify"});
  EXPECT_EQ(model.at(0), "ok nc=00000001");
  // The cnonce differs from run to run, so the text is compared only up to its opening quote. The
  // opaque value must come back as it was received.
  EXPECT_NE(value.find(",opaque=\"op\",qop=auth,nc=00000001,cnonce=\""), std::string::npos) << value;
  // rfind with position 0 can match only at the start, so this checks the beginning of the field.
  EXPECT_EQ(value.rfind("Digest algorithm=MD5,nonce=\"n\",realm=\"r\",response=\"", 0), 0u) << value;
}

TEST(HttpDigestServer, UriParameterIsNotComparedWithTheTarget) {
  // A reverse proxy may rewrite the path: the client signed the path it sent.
  http_server_digest_auth server(LOGIN, counting_random());
  // The digest must be made for this server's nonce, so the nonce is fetched before the model is
  // asked.
  const std::string nonce = first_nonce(server);
  const std::string line =
      tab_joined({"alice", "s3cret", "eoeqhr-drj", "POST", "/node/json_rpc", nonce, "00000001", "Y25vbmNl", "auth", "MD5"});
  const std::string digest = test_support::run_python_script_on_lines("http_digest_model.py", {line}, {"respond"}).at(0);
  const std::string value = "Digest username=\"alice\",nonce=\"" + nonce + "\",uri=\"/node/json_rpc\",response=\"" +
                            digest + "\",cnonce=\"Y25vbmNl\",qop=auth,nc=00000001";
  // It passes because the digest is checked against the uri the client names, /node/json_rpc.
  // Comparing that with the request's target would refuse clients behind such a proxy.
  EXPECT_FALSE(server.check_request(request_with(value)));  // the request's target is /json_rpc
}
