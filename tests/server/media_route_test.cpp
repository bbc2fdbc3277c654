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
    const std::string a(32, 'a'), b(32, 'b');
    auto routeA = std::make_shared<NamedRoute>();
    auto routeB = std::make_shared<NamedRoute>();
    session.addRoute(a, routeA);
    session.addRoute(b, routeB);
    session.addRoute("", std::make_shared<NamedRoute>());  // refused: it would match nothing
    struct Case {
        std::string target;
        MediaRoute* want;
    } cases[] = {
        {"/" + a + "/ch.ts", routeA.get()},
        {"/" + b + "/ch.ts?x=1", routeB.get()},
        {"/" + b, routeB.get()},
        {"/" + a + "b/ch.ts", nullptr},
        {"/" + a.substr(1) + "/ch.ts", nullptr},
        {"/ch.ts", nullptr},
        {"/", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(session.routeFor(c.target).get(), c.want) << c.target;
    // The file's token is not a route's, and a new file leaves the routes as they are.
    session.setFile("/tmp/x.mp4", std::string(32, 'c'));
    EXPECT_EQ(session.routeFor("/" + std::string(32, 'c') + "/x.mp4"), nullptr);
    EXPECT_EQ(session.routeFor("/" + a + "/ch.ts").get(), routeA.get());
    session.removeRoute(a);
    EXPECT_EQ(session.routeFor("/" + a + "/ch.ts"), nullptr);
    EXPECT_EQ(session.routeFor("/" + b + "/ch.ts").get(), routeB.get());
}

}  // namespace
}  // namespace server
