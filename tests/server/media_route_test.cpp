#include "server/media_route.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/media_session.h"

namespace server {
namespace {

class NamedRoute : public MediaRoute {
  public:
    void serve(std::string_view, RequestMethod, RouteConnection&) override {}
};

TEST(MediaRoutes, ATargetFindsTheRouteOfItsTokenOnly) {
    MediaSession session;
    // Built by appending to a string: a text literal before a temporary trips a false
    // warning of GCC 12.
    const std::string slash = "/";
    const std::string a(32, 'a'), b(32, 'b'), c(32, 'c');
    auto routeA = std::make_shared<NamedRoute>();
    auto routeB = std::make_shared<NamedRoute>();
    session.addRoute(a, routeA);
    session.addRoute(b, routeB);
    session.addRoute("", std::make_shared<NamedRoute>());  // refused: it would match nothing
    struct Case {
        std::string target;
        MediaRoute* want;
    } cases[] = {
        {slash + a + "/ch.ts", routeA.get()},
        {slash + b + "/ch.ts?x=1", routeB.get()},
        {slash + b, routeB.get()},
        {slash + a + "b/ch.ts", nullptr},
        {slash + a.substr(1) + "/ch.ts", nullptr},
        {"/ch.ts", nullptr},
        {"/", nullptr},
    };
    for (const Case& k : cases) EXPECT_EQ(session.routeFor(k.target).get(), k.want) << k.target;
    // The file's token is not a route's, and a new file leaves the routes as they are.
    session.setFile("/tmp/x.mp4", c);
    EXPECT_EQ(session.routeFor(slash + c + "/x.mp4"), nullptr);
    EXPECT_EQ(session.routeFor(slash + a + "/ch.ts").get(), routeA.get());
    session.removeRoute(a);
    EXPECT_EQ(session.routeFor(slash + a + "/ch.ts"), nullptr);
    EXPECT_EQ(session.routeFor(slash + b + "/ch.ts").get(), routeB.get());
}

}  // namespace
}  // namespace server
