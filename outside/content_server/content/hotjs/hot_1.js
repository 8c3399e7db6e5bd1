var hot_games_1 = {"cls":1,"games":[
{"gameid":"1002","name":"Castle Builder","game_type":1,"score":8.5},
{"gameid":"1004","name":"Deep Sea","game_type":1,"score":7.9},
{"gameid":"2002","name":"Snake Run","game_type":2,"score":9.1},
{"gameid":"2004","name":"Tower Stack","game_type":2,"score":8.2,"tags":["puzzle","stack"]}
]};
